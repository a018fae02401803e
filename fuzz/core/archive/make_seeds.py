# Run in fuzz/corpus/zip_reader_fuzz: python3 ../../core/archive/make_seeds.py
# Seeds for zip_reader_fuzz: Python's zipfile for stored, deflate, bzip2, LZMA and ZIP64; the
# zstd and xz tools' streams put into hand-made ZIP records for methods 93 and 95; Debian's 7zip
# tool (7zz, from scripts/setup) for PPMd (98).
import io, os, struct, subprocess, tempfile, zipfile, zlib
manifest = b'{"name":"__MSG_extName__","version":"1.0","icons":{"48":"icon.png"}}'
messages = b'{"extName":{"message":"Seed"}}'
def pyzip(name, method, force64=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=method) as z:
        with z.open("manifest.json", "w", force_zip64=force64) as f:
            f.write(manifest)
        z.writestr("_locales/en/messages.json", messages)
        z.writestr("install.rdf", b"<em:name>Seed</em:name>")
    open(name, "wb").write(buf.getvalue())
pyzip("stored.zip", zipfile.ZIP_STORED)
pyzip("deflate.zip", zipfile.ZIP_DEFLATED)
pyzip("bzip2.zip", zipfile.ZIP_BZIP2)
pyzip("lzma.zip", zipfile.ZIP_LZMA)
pyzip("zip64.zip", zipfile.ZIP_DEFLATED, True)
def rawzip(name, method, packed, data, entry="manifest.json"):
    n = entry.encode()
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0, crc, len(packed), len(data), len(n), 0) + n + packed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, method, 0, 0, crc, len(packed), len(data), len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(name, "wb").write(local + central + end)
tool = lambda args: subprocess.run(args, input=manifest, capture_output=True, check=True).stdout
rawzip("zstd.zip", 93, tool(["zstd", "-q", "-c", "-19"]), manifest)
rawzip("xz.zip", 95, tool(["xz", "-c", "-6"]), manifest)
# Huffman-only deflate reads the same as deflate64.
c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_HUFFMAN_ONLY)
rawzip("deflate64.zip", 9, c.compress(manifest) + c.flush(), manifest)
# PPMd: 7zz over the same three files (it stores the messages, which PPMd does not shrink).
with tempfile.TemporaryDirectory() as tmp:
    files = {"manifest.json": manifest, "_locales/en/messages.json": messages,
             "install.rdf": b"<em:name>Seed</em:name>"}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(tmp, name)) or tmp, exist_ok=True)
        open(os.path.join(tmp, name), "wb").write(data)
    out = os.path.abspath("ppmd.zip")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", "-mo=6", "-mmem=16m", out, *files], cwd=tmp,
                   check=True, capture_output=True)
