// Turns the translation texts of data/i18n into the C++ table of the message catalogue, and
// refuses texts that would show wrongly. Run by the build:
//   node scripts/embed-translations.mjs DATA_DIR OUTPUT.cpp
//
// DATA_DIR holds one file per locale, <code>.tsv: UTF-8 lines "key<TAB>text" ending in LF, in
// byte order of the keys; en.tsv names every key. finished-locales.txt lists, one a line, the
// locales that must hold every key of en.tsv. Any fault is printed as "file:line: rule" and
// fails the run without writing the output.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// The catalogue's locales, in the order of its table (byte order of the codes).
const LOCALES = ["ar", "de", "en", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr",
                 "zh-CN"];
const KEY = /^[a-z_]+(\.[a-z_]+){1,3}$/;
const FORBIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const ODD_SPACE = /[\p{Zs}]/u;
const utf8 = new TextDecoder("utf-8", { fatal: true });

const codePoint = (ch) => "U+" + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, "0");

// The faults of one text, as rule texts.
export function textFaults(text) {
  const faults = [];
  if (text.length === 0) faults.push("empty text");
  if (text.normalize("NFC") !== text) faults.push("text is not in Unicode normalisation form C");
  for (const ch of text) {
    if (ch === "\r") faults.push("carriage return");
    else if (ch === "\u2026") faults.push("ellipsis character U+2026 (write three full stops)");
    else if (ch === "\uFEFF") faults.push("byte order mark");
    else if (FORBIDDEN.test(ch)) faults.push(`control or format character ${codePoint(ch)}`);
    else if (ch !== " " && ODD_SPACE.test(ch)) faults.push(`space other than U+0020 (${codePoint(ch)})`);
  }
  if (text.includes("  ")) faults.push("two spaces in a row");
  if (text.startsWith(" ") || text.endsWith(" ")) faults.push("space at an edge of the text");
  return faults;
}

// The entries of one locale file, in file order; faults go to `faults` as "file:line: rule".
export function readLocaleFile(path, name, faults, englishKeys) {
  const bytes = readFileSync(path);
  const entries = [];
  if (bytes.length === 0) return entries;
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    faults.push(`${name}:1: byte order mark at the start of the file`);
  }
  if (bytes[bytes.length - 1] !== 0x0a) {
    faults.push(`${name}:${countLines(bytes)}: the last line does not end with a line feed`);
  }
  let previous = null;
  let start = 0;
  for (let number = 1; start < bytes.length; ++number) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    const at = `${name}:${number}`;
    const line = bytes.subarray(start, end);
    start = end + 1;
    let text;
    try {
      text = utf8.decode(line);
    } catch {
      faults.push(`${at}: invalid UTF-8`);
      continue;
    }
    if (number === 1 && text.startsWith("\uFEFF")) text = text.slice(1);
    const tab = text.indexOf("\t");
    if (tab < 0 || text.indexOf("\t", tab + 1) >= 0) {
      faults.push(`${at}: bad line: expected one key, one tab and the text`);
      continue;
    }
    const key = text.slice(0, tab);
    const value = text.slice(tab + 1);
    if (!KEY.test(key)) {
      faults.push(`${at}: bad key "${key}": two to four segments of a-z and _ joined by "."`);
      continue;
    }
    if (previous !== null && key === previous) faults.push(`${at}: repeated key ${key}`);
    else if (previous !== null && Buffer.compare(Buffer.from(key), Buffer.from(previous)) < 0) {
      faults.push(`${at}: key ${key} out of byte order (after ${previous})`);
    }
    previous = key;
    if (englishKeys && !englishKeys.has(key)) faults.push(`${at}: key ${key} is not in en.tsv`);
    for (const fault of textFaults(value)) faults.push(`${at}: ${fault}`);
    entries.push({ key, text: value });
  }
  return entries;
}

function countLines(bytes) {
  let lines = 1;
  for (const byte of bytes) if (byte === 0x0a) ++lines;
  return lines;
}

// A C++ string literal of the UTF-8 bytes: printable ASCII as is, the rest as octal escapes
// (never longer than three digits, so a following digit cannot join them).
function literal(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    if (byte === 0x22 || byte === 0x5c) out += "\\" + String.fromCharCode(byte);
    else if (byte >= 0x20 && byte < 0x7f && byte !== 0x3f) out += String.fromCharCode(byte);
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return out + '"';
}

export function buildTable(dir) {
  const faults = [];
  const englishPath = join(dir, "en.tsv");
  if (!existsSync(englishPath)) return { faults: ["en.tsv:0: the English texts are missing"] };
  const english = readLocaleFile(englishPath, "en.tsv", faults, null);
  const englishKeys = new Set(english.map((entry) => entry.key));
  const finished = readFinished(dir, faults);
  const tables = [];
  for (const code of LOCALES) {
    const name = `${code}.tsv`;
    const path = join(dir, name);
    const entries = code === "en" ? english
                  : existsSync(path) ? readLocaleFile(path, name, faults, englishKeys) : [];
    if (finished.includes(code)) {
      const present = new Set(entries.map((entry) => entry.key));
      for (const key of englishKeys) {
        if (!present.has(key)) faults.push(`${name}:0: finished locale lacks key ${key}`);
      }
    }
    tables.push({ code, entries });
  }
  return { faults, tables, finished };
}

function readFinished(dir, faults) {
  const path = join(dir, "finished-locales.txt");
  if (!existsSync(path)) return [];
  const codes = [];
  readFileSync(path, "utf8").split("\n").forEach((line, index) => {
    if (line === "") return;
    if (!LOCALES.includes(line)) {
      faults.push(`finished-locales.txt:${index + 1}: unknown locale "${line}"`);
    } else {
      codes.push(line);
    }
  });
  return codes;
}

export function renderTable({ tables, finished }) {
  const rows = [];
  for (const { code, entries } of tables) {
    for (const { key, text } of entries) rows.push(`    {${literal(code)}, ${literal(key)}, ${literal(text)}},`);
  }
  return `// Generated by scripts/embed-translations.mjs from data/i18n; edit those files instead.
#include "core/i18n/catalogue_data.hpp"

namespace pelmor::i18n {
namespace {

constexpr CatalogueEntry kCompiledEntries[] = {
${rows.join("\n")}
};

${finished.length > 0
    ? `constexpr std::string_view kFinishedLocales[] = {${finished.map(literal).join(", ")}};\n`
    : ""}
}  // namespace

std::span<const CatalogueEntry> compiled_translation_entries() { return kCompiledEntries; }

std::span<const std::string_view> finished_translation_locales() {
  return ${finished.length > 0 ? "kFinishedLocales" : "{}"};
}

}  // namespace pelmor::i18n
`;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir, output] = process.argv.slice(2);
  if (!dir || !output) {
    console.error("usage: embed-translations.mjs DATA_DIR OUTPUT.cpp");
    process.exit(2);
  }
  const built = buildTable(dir);
  if (built.faults.length > 0) {
    for (const fault of built.faults) console.error(join(dir, fault));
    process.exit(1);
  }
  const source = renderTable(built);
  if (!existsSync(output) || readFileSync(output, "utf8") !== source) writeFileSync(output, source);
}
