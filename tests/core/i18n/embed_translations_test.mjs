// Each data rule of scripts/embed-translations.mjs against a small bad fixture, and a good one.
// Run by CTest: node embed_translations_test.mjs path/to/embed-translations.mjs
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const { buildTable, renderTable } = await import(pathToFileURL(resolve(process.argv[2])).href);

const en = "a.b\tFirst\na.c\tSecond %{name}\n";
const cases = [
  { name: "good data", files: { "en.tsv": en, "de.tsv": "a.b\tErste\n" }, fault: null },
  { name: "no tab", files: { "en.tsv": en, "de.tsv": "a.b Erste\n" }, fault: "de.tsv:1: bad line" },
  { name: "two tabs", files: { "en.tsv": en, "de.tsv": "a.b\tEr\tste\n" }, fault: "de.tsv:1: bad line" },
  { name: "empty line", files: { "en.tsv": en, "de.tsv": "a.b\tErste\n\n" }, fault: "de.tsv:2: bad line" },
  { name: "capital in key", files: { "en.tsv": "a.B\tx\n" }, fault: "en.tsv:1: bad key" },
  { name: "one segment", files: { "en.tsv": "ab\tx\n" }, fault: "en.tsv:1: bad key" },
  { name: "five segments", files: { "en.tsv": "a.b.c.d.e\tx\n" }, fault: "en.tsv:1: bad key" },
  { name: "digit in key", files: { "en.tsv": "a.b1\tx\n" }, fault: "en.tsv:1: bad key" },
  { name: "repeated key", files: { "en.tsv": "a.b\tx\na.b\ty\n" }, fault: "en.tsv:2: repeated key a.b" },
  { name: "unordered key", files: { "en.tsv": "a.c\tx\na.b\ty\n" }, fault: "en.tsv:2: key a.b out of byte order" },
  { name: "key en lacks", files: { "en.tsv": en, "fr.tsv": "a.d\tx\n" }, fault: "fr.tsv:1: key a.d is not in en.tsv" },
  { name: "invalid UTF-8", files: { "en.tsv": en, "de.tsv": Buffer.from([0x61, 0x2e, 0x62, 0x09, 0xc3, 0x28, 0x0a]) }, fault: "de.tsv:1: invalid UTF-8" },
  { name: "not NFC", files: { "en.tsv": en, "fr.tsv": "a.b\tPre\u0301fe\u0301re\u0301\n" }, fault: "fr.tsv:1: text is not in Unicode normalisation form C" },
  { name: "control character", files: { "en.tsv": "a.b\tx\u0007y\n" }, fault: "control or format character U+0007" },
  { name: "directional mark", files: { "en.tsv": en, "ar.tsv": "a.b\t\u200Fنص\n" }, fault: "ar.tsv:1: control or format character U+200F" },
  { name: "line separator", files: { "en.tsv": "a.b\tx\u2028y\n" }, fault: "control or format character U+2028" },
  { name: "paragraph separator", files: { "en.tsv": "a.b\tx\u2029y\n" }, fault: "control or format character U+2029" },
  { name: "no-break space", files: { "en.tsv": en, "fr.tsv": "a.b\tPremier\u00A0!\n" }, fault: "space other than U+0020 (U+00A0)" },
  { name: "ideographic space", files: { "en.tsv": en, "ja.tsv": "a.b\t最初\u3000です\n" }, fault: "space other than U+0020 (U+3000)" },
  { name: "ellipsis", files: { "en.tsv": "a.b\tWait\u2026\n" }, fault: "ellipsis character U+2026" },
  { name: "double space", files: { "en.tsv": "a.b\tx  y\n" }, fault: "two spaces in a row" },
  { name: "leading space", files: { "en.tsv": "a.b\t x\n" }, fault: "space at an edge" },
  { name: "trailing space", files: { "en.tsv": "a.b\tx \n" }, fault: "space at an edge" },
  { name: "carriage return", files: { "en.tsv": "a.b\tx\r\n" }, fault: "en.tsv:1: carriage return" },
  { name: "byte order mark", files: { "en.tsv": "\uFEFFa.b\tx\n" }, fault: "en.tsv:1: byte order mark" },
  { name: "empty text", files: { "en.tsv": "a.b\t\n" }, fault: "en.tsv:1: empty text" },
  { name: "no final line feed", files: { "en.tsv": "a.b\tx" }, fault: "en.tsv:1: the last line does not end with a line feed" },
  { name: "finished locale lacks a key", files: { "en.tsv": en, "de.tsv": "a.b\tErste\n", "finished-locales.txt": "en\nde\n" }, fault: "de.tsv:0: finished locale lacks key a.c" },
  { name: "unknown finished locale", files: { "en.tsv": en, "finished-locales.txt": "en\nde-DE\n" }, fault: "finished-locales.txt:2: unknown locale" },
  { name: "no English", files: { "de.tsv": "a.b\tx\n" }, fault: "en.tsv:0: the English texts are missing" },
];

let failures = 0;
for (const c of cases) {
  const dir = mkdtempSync(join(tmpdir(), "embed-translations-"));
  try {
    for (const [name, content] of Object.entries(c.files)) writeFileSync(join(dir, name), content);
    const built = buildTable(dir);
    const faults = built.faults;
    if (c.fault === null) {
      if (faults.length > 0) throw new Error(`unexpected faults: ${faults.join("; ")}`);
      const source = renderTable(built);
      if (!source.includes('{"de", "a.b", "Erste"}') || !source.includes('{"en", "a.c", "Second %{name}"}')) {
        throw new Error("the table lacks an entry");
      }
      if (source.indexOf('"de", "a.b"') > source.indexOf('"en", "a.b"')) throw new Error("not in locale order");
    } else if (!faults.some((fault) => fault.includes(c.fault))) {
      throw new Error(`expected "${c.fault}", got: ${faults.join("; ") || "no fault"}`);
    }
    console.log(`ok: ${c.name}`);
  } catch (error) {
    ++failures;
    console.log(`FAILED: ${c.name}: ${error.message}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
process.exit(failures === 0 ? 0 : 1);
