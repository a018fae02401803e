// The third-party libraries as this program uses them. Under Wine these are also the first
// proof that the MinGW builds of them link statically and run.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <zstd.h>

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkout_paths.hpp"
#include "support/tree.hpp"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // Two 32-bit draws give the name 16 hex digits. create_directory returns false for a folder
    // that already exists, so a name clash fails the test instead of sharing files with another
    // run.
    std::random_device random;
    dir_ = fs::temp_directory_path() / fmt::format("pelmor-deps-{:08x}{:08x}", random(), random());
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  // Runs after the test body has returned, so the Db objects declared there have closed their
  // files; Windows would refuse to delete open ones. The result is dropped: a leftover folder does
  // not fail a test.
  void TearDown() override { (void)pelmor::testing::remove_tree(dir_); }
  fs::path dir_;
};

// --- SQLite -----------------------------------------------------------------------------------

struct Db {
  sqlite3* handle = nullptr;
  // Closing a null handle does nothing, so a Db that was never opened is fine here. sqlite3_close
  // refuses while a statement is unfinalized, which is why query() finalizes its own before
  // returning.
  ~Db() { sqlite3_close(handle); }
};

// The ASSERT leaves only this function, so a caller goes on after a failed open and its own next
// check has to catch it.
void open(Db& db, const fs::path& file) {
  ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &db.handle,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db.handle);
  // With no busy timeout a lock conflict comes back at once as an error text, which the
  // writer-against-writer check below counts on.
  sqlite3_busy_timeout(db.handle, 0);
}

// Runs SQL and returns the first column of the last row, or the error text.
std::string query(Db& db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled. On failure the statement stays null, so
  // there is nothing to finalize.
  if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    return std::string("error: ") + sqlite3_errmsg(db.handle);
  }
  // Stays empty for a statement that yields no row, so "" is how the callers recognise a CREATE,
  // INSERT, BEGIN or COMMIT that worked.
  std::string last;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    // SQL NULL arrives as a null pointer and reads as "". The text is copied because SQLite's
    // pointer dies at the next step.
    last = text ? reinterpret_cast<const char*>(text) : "";
  }
  // An error replaces any row already read, and its message is fetched before finalize.
  if (rc != SQLITE_DONE) last = std::string("error: ") + sqlite3_errmsg(db.handle);
  sqlite3_finalize(statement);
  return last;
}

TEST(Sqlite, HeaderAndLibraryAgreeAndAreThreadSafe) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  // Zero would mean a library built with its mutexes left out.
  EXPECT_NE(sqlite3_threadsafe(), 0);
}

using SqliteFile = TempDir;

TEST_F(SqliteFile, WalLetsAReaderSeeTheLastCommitWhileAWriterIsBusy) {
  const fs::path file = dir_ / "history.db";
  Db writer;
  open(writer, file);
  ASSERT_EQ(query(writer, "PRAGMA journal_mode=WAL"), "wal");
  ASSERT_EQ(query(writer, "CREATE TABLE runs(id INTEGER PRIMARY KEY, name TEXT NOT NULL)"), "");
  ASSERT_EQ(query(writer, "INSERT INTO runs(name) VALUES ('first')"), "");

  Db reader;
  open(reader, file);
  // IMMEDIATE takes the write lock now rather than at the first INSERT.
  ASSERT_EQ(query(writer, "BEGIN IMMEDIATE"), "");
  ASSERT_EQ(query(writer, "INSERT INTO runs(name) VALUES ('second')"), "");
  EXPECT_TRUE(fs::exists(dir_ / "history.db-wal"));
  EXPECT_TRUE(fs::exists(dir_ / "history.db-shm"));
  // The second row is in the log but not committed, so the reader still counts one.
  EXPECT_EQ(query(reader, "SELECT count(*) FROM runs"), "1");
  // A second writer is refused at once while the first holds the write lock.
  EXPECT_THAT(query(reader, "INSERT INTO runs(name) VALUES ('third')"), HasSubstr("locked"));
  ASSERT_EQ(query(writer, "COMMIT"), "");
  // The reader's earlier SELECT ended its own transaction, so this one sees the new commit. The
  // refused third row is absent.
  EXPECT_EQ(query(reader, "SELECT group_concat(name, ',') FROM runs"), "first,second");
}

TEST_F(SqliteFile, WalModeStaysWithTheFileAndTheLogFoldsBackOnClose) {
  const fs::path file = dir_ / "history.db";
  {
    // The inner scope closes the only connection; that last close copies the log into the database
    // and deletes it.
    Db db;
    open(db, file);
    ASSERT_EQ(query(db, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(query(db, "CREATE TABLE t(x)"), "");
    ASSERT_EQ(query(db, "INSERT INTO t VALUES (42)"), "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "history.db-wal"));
  Db again;
  open(again, file);
  EXPECT_EQ(query(again, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query(again, "SELECT x FROM t"), "42");
  EXPECT_EQ(query(again, "PRAGMA integrity_check"), "ok");
}

// --- zstd -------------------------------------------------------------------------------------

std::string sample_text() {
  std::string text;
  // Only 97 different lines repeat, so the text shrinks far below the tenth that the round trip
  // demands.
  for (int i = 0; i < 4000; ++i) text += fmt::format("entry {} of the cleaner's log\n", i % 97);
  return text;
}

TEST(Zstd, RoundTripsAndStreamsBackInSmallPieces) {
  const std::string original = sample_text();
  // The worst-case size, so compression cannot run out of room.
  std::vector<char> frame(ZSTD_compressBound(original.size()));
  const std::size_t size =
      ZSTD_compress(frame.data(), frame.size(), original.data(), original.size(), 3);
  ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  ASSERT_LT(size, original.size() / 10);
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), size), original.size());

  // ZIP entries are read as a stream: feed the frame a few bytes at a time.
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    &ZSTD_freeDStream);
  std::string restored;
  std::vector<char> out(ZSTD_DStreamOutSize());
  for (std::size_t at = 0; at < size; at += 7) {
    // The last piece may be shorter: a 20-byte frame would go in as 7, 7 and 6 bytes.
    ZSTD_inBuffer in{frame.data() + at, std::min<std::size_t>(7, size - at), 0};
    // One call may fill the output before it has used the whole piece, so it repeats with an
    // emptied buffer; buffer.pos is what that call wrote.
    while (in.pos < in.size) {
      ZSTD_outBuffer buffer{out.data(), out.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(stream.get(), &buffer, &in);
      ASSERT_FALSE(ZSTD_isError(rc)) << ZSTD_getErrorName(rc);
      restored.append(out.data(), buffer.pos);
    }
  }
  EXPECT_EQ(restored, original);
}

// Frames written with a checksum, so damage anywhere is caught, not only in the headers.
TEST(Zstd, RefusesATruncatedOrDamagedFrame) {
  const std::string original = sample_text();
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)));
  std::vector<char> frame(ZSTD_compressBound(original.size()));
  const std::size_t size =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), original.data(), original.size());
  ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  std::string out(original.size(), '\0');
  // The intact frame must decode first, or the refusals below would prove nothing.
  ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), size), original.size());

  // One byte short cuts into the checksum, which ends the frame.
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), frame.data(), size - 1)));
  // XOR with a nonzero value is certain to change the byte.
  frame[size / 2] = static_cast<char>(frame[size / 2] ^ 0x5a);
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), frame.data(), size)));
}

// --- nlohmann/json, fmt, spdlog ---------------------------------------------------------------

TEST(Json, ParsesAndWritesUtf8AndRefusesBrokenText) {
  const auto value = nlohmann::json::parse(R"({"name":"caf\u00e9","sizes":[1,2,3]})");
  EXPECT_EQ(value["name"].get<std::string>(), "caf\xc3\xa9");
  EXPECT_THAT(value["sizes"].get<std::vector<int>>(), ElementsAre(1, 2, 3));
  // Keys come out in sorted order, and é is written as its two UTF-8 bytes, not as the escape it
  // was read from.
  EXPECT_EQ(value.dump(), "{\"name\":\"caf\xc3\xa9\",\"sizes\":[1,2,3]}");
  EXPECT_THROW(const auto broken = nlohmann::json::parse(R"({"name":)"),
               nlohmann::json::parse_error);
}

TEST(Fmt, FormatsWidthsAndPrecision) {
  EXPECT_EQ(fmt::format("{:>5}|{:.3f}|{:#x}", "ab", 3.14159, 255), "   ab|3.142|0xff");
}

TEST(Spdlog, WritesThroughItsSinksWithOurPattern) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("deps", sink);
  // Level and message only; a timestamp would make the line unpredictable.
  logger.set_pattern("%l %v");
  logger.info("freed {} bytes", 4096);
  logger.flush();
  // spdlog ends lines the platform's way ("\r\n" on Windows).
  EXPECT_THAT(out.str(), StartsWith("info freed 4096 bytes"));
}

// --- Asio -------------------------------------------------------------------------------------

void rethrow(std::exception_ptr error) {
  // Null when the coroutine ended normally. Otherwise the exception leaves through run_for and
  // fails the test.
  if (error) std::rethrow_exception(error);
}

TEST(Asio, CoroutinesEchoOverLoopback) {
  using asio::ip::tcp;
  asio::io_context io;
  // Port 0 lets the system pick a free one, read back below. The acceptor already listens once
  // constructed, so the client may connect before the accept starts.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const tcp::endpoint server = acceptor.local_endpoint();

  // The running coroutine reaches its captures through this lambda object, so the lambda needs a
  // name and must outlive run_for.
  auto echo_once = [&]() -> asio::awaitable<void> {
    tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
    char buffer[64];
    const std::size_t n = co_await peer.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    co_await asio::async_write(peer, asio::buffer(buffer, n), asio::use_awaitable);
  };
  std::string reply(4, '\0');
  auto ask = [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    co_await socket.async_connect(server, asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(std::string("ping")), asio::use_awaitable);
    // Reads until reply is full, so its preset length of 4 decides how many bytes are awaited; an
    // earlier close by the peer is an error.
    co_await asio::async_read(socket, asio::buffer(reply), asio::use_awaitable);
  };
  asio::co_spawn(io, echo_once(), rethrow);
  asio::co_spawn(io, ask(), rethrow);
  // Returns as soon as both are done; the bound only keeps a broken build from hanging.
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(reply, "ping");
}

// --- The build itself -------------------------------------------------------------------------

// Tests find their data by the source folder's path as the build saw it; under Wine that is a
// Linux path, which Windows file APIs reach through drive Z:.
TEST(SourceDir, IsReachableByThePathTheBuildGaveIt) {
  const fs::path source(pelmor::checkout::source_dir());
  EXPECT_TRUE(fs::exists(source / "tests" / "build" / "dependencies_test.cpp"));
  std::ifstream top(pelmor::checkout::source_path("CMakeLists.txt"));
  std::string first_line;
  // Also fails when the file could not be opened.
  ASSERT_TRUE(std::getline(top, first_line));
  EXPECT_THAT(first_line, StartsWith("cmake_minimum_required"));
}

}  // namespace
