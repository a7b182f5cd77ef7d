// JSON import and export (7159⌶, 7160⌶), ⎕XML both ways and UTF-8
// conversion on generated 10 MB documents, beside a plain C++
// recursive-descent JSON parser and writer (std::from_chars, std::to_chars)
// and the library's own conversion loops as yardsticks.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "kernels/utf8.h"
#include "text/utf.h"
#include "text/xml.h"
#include "ws/pocket.h"

namespace {

using namespace tv;

// For the JSON and XML text this is the size in bytes at which the generators stop adding items,
// so a document ends slightly above it. For the UTF-8 text it is the number of characters,
// whatever their encoded length.
constexpr size_t kDoc = 10u << 20;

// An array of mixed integers and floats.
const std::string& numbers_doc() {
  // The text is built on the first call and then shared by the import, export and reference
  // benchmarks. The fixed seed gives them the same document in each run of the program.
  static std::string s = [] {
    std::mt19937 rng(11);
    std::string t = "[";
    char b[32];
    while (t.size() < kDoc) {
      // A size above 1 means that something already follows the opening bracket, so the first
      // number gets no comma.
      if (t.size() > 1) t += ',';
      if (rng() % 2) {
        t += std::to_string(static_cast<int>(rng() % 2000000) - 1000000);
      } else {
        double x = static_cast<double>(rng()) / 1e5 - 20000.0;
        // to_chars writes the shortest text that reads back as the same double, at most 24
        // characters, so 32 are enough. It adds no terminating zero, hence the append up to r.ptr.
        auto r = std::to_chars(b, b + sizeof b, x);
        t.append(b, r.ptr);
      }
    }
    return t + "]";
  }();
  return s;
}

// About 300 000 objects {"id":…,"name":"…","v":…}.
const std::string& objects_doc() {
  static std::string s = [] {
    std::mt19937 rng(12);
    std::string t = "[";
    for (int i = 0; t.size() < kDoc; ++i) {
      if (i) t += ',';
      // The digits after the point are a plain number from 0 to 99 without padding, so 5 gives .5
      // and 50 gives .50. Names and values hold nothing that would need escaping.
      t += "{\"id\":" + std::to_string(i) + ",\"name\":\"item" + std::to_string(rng() % 100000) +
           "\",\"v\":" + std::to_string(static_cast<int>(rng() % 1000)) + "." + std::to_string(rng() % 100) + "}";
    }
    return t + "]";
  }();
  return s;
}

// Nested elements with attributes and text.
const std::string& xml_doc() {
  // Each item carries one attribute and two child elements with text, made of letters and digits
  // only, so no entities occur.
  static std::string s = [] {
    std::mt19937 rng(13);
    std::string t = "<root>";
    while (t.size() < kDoc)
      t += "<item id=\"" + std::to_string(rng() % 100000) + "\"><name>n" + std::to_string(rng() % 1000) +
           "</name><v>" + std::to_string(rng() % 1000) + "</v></item>";
    return t + "</root>";
  }();
  return s;
}

// One byte becomes one character, which is right because the generated documents are pure ASCII.
Ref chars_value(const std::string& t) {
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(t.size()));
  std::memcpy(pocket_data_as<char>(p), t.data(), t.size());
  return p;
}

// The line must read its argument from T. The document is copied into the workspace once, before
// the timed loop, and the rate is in bytes of that source text.
void run_line(benchmark::State& st, const char32_t* line, const std::string& doc) {
  bench::PreparedLine l(line, 1ull << 30);
  bench::set_var(u"T", chars_value(doc));
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(doc.size()));
}

// ---- the plain reference: a recursive-descent parser into a tree, and its writer

struct JValue;
using JArray = std::vector<JValue>;
using JObject = std::vector<std::pair<std::string, JValue>>;
// The aliases above name vectors of JValue before it is complete, which std::vector allows; this
// is what lets the variant hold arrays and objects of its own type. RefParser fills in doubles,
// strings, arrays and objects.
struct JValue {
  std::variant<std::nullptr_t, bool, double, std::string, JArray, JObject> v;
};

// Precondition: the text is well-formed JSON made of arrays, objects, strings and numbers, as the
// generators here write it. p is the shared cursor, and each method that reads a value leaves it
// just past what it read.
struct RefParser {
  const char* p;
  const char* end;
  void ws() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  // On entry p is at the opening quote, on return just past the closing one. A backslash is
  // dropped and the next character taken as it stands, so an escaped quote does not end the
  // string.
  std::string str() {
    std::string s;
    ++p;
    while (*p != '"') {
      if (*p == '\\') ++p;
      s += *p++;
    }
    ++p;
    return s;
  }
  // The first character after white space selects the kind of value. Arrays and objects call this
  // method again for their members, so the nesting depth of the text is the depth of the call
  // stack.
  JValue value() {
    ws();
    JValue r;
    if (*p == '[') {
      ++p;
      JArray a;
      ws();
      // The empty array is handled first because the loop below starts by reading an element.
      if (*p == ']') {
        ++p;
      } else {
        for (;;) {
          a.push_back(value());
          ws();
          // This consumes the separator as well as testing it. In [1,2] it takes the comma after 1
          // and goes round again, then takes the bracket after 2 and stops.
          if (*p++ == ']') break;
        }
      }
      r.v = std::move(a);
    } else if (*p == '{') {
      ++p;
      JObject o;
      ws();
      if (*p == '}') {
        ++p;
      } else {
        for (;;) {
          ws();
          std::string k = str();
          ws();
          // Steps over the colon between the key and its value.
          ++p;
          // std::move is only a cast here, so k is still whole while value() runs and is moved
          // when the pair is built. Pairs stay in text order, and a repeated key would be kept
          // twice.
          o.emplace_back(std::move(k), value());
          ws();
          if (*p++ == '}') break;
        }
      }
      r.v = std::move(o);
    } else if (*p == '"') {
      r.v = str();
    } else {
      double x = 0;
      // Integers are read as doubles too, so the tree has one kind of number. The returned pointer
      // is the first character after the number, where the caller looks for a comma or a bracket.
      auto res = std::from_chars(p, end, x);
      p = res.ptr;
      r.v = x;
    }
    return r;
  }
};

void ref_write(const JValue& v, std::string& out) {
  char b[32];
  if (auto* d = std::get_if<double>(&v.v)) {
    // The shortest form can differ from the source text: 100000 comes out as 1e+05, since that is
    // a character shorter.
    out.append(b, std::to_chars(b, b + sizeof b, *d).ptr);
  } else if (auto* s = std::get_if<std::string>(&v.v)) {
    // Strings and keys go out without escaping, which suits the plain letters and digits of the
    // generated documents.
    out += '"';
    out += *s;
    out += '"';
  } else if (auto* a = std::get_if<JArray>(&v.v)) {
    out += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i) out += ',';
      ref_write((*a)[i], out);
    }
    out += ']';
  } else if (auto* o = std::get_if<JObject>(&v.v)) {
    out += '{';
    for (size_t i = 0; i < o->size(); ++i) {
      if (i) out += ',';
      out += '"' + (*o)[i].first + "\":";
      ref_write((*o)[i].second, out);
    }
    out += '}';
  }
}

void ref_parse(benchmark::State& st, const std::string& doc) {
  for (auto _ : st) {
    RefParser r{doc.data(), doc.data() + doc.size()};
    // The tree is destroyed at the end of each iteration, so the time includes freeing it as well
    // as building it.
    JValue v = r.value();
    benchmark::DoNotOptimize(&v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(doc.size()));
}

void ref_write_doc(benchmark::State& st, const std::string& doc) {
  RefParser r{doc.data(), doc.data() + doc.size()};
  // Parsing happens once, ahead of the timed loop, so only the writing is measured.
  JValue v = r.value();
  for (auto _ : st) {
    std::string out;
    // Reserving the source size avoids most regrowth of the string while it is written, though the
    // allocation itself is timed.
    out.reserve(doc.size());
    ref_write(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_JsonImportArray(benchmark::State& st) { run_line(st, U"Z←7159⌶T", numbers_doc()); }
void BM_RefParseArray(benchmark::State& st) { ref_parse(st, numbers_doc()); }
void BM_JsonImportObjects(benchmark::State& st) { run_line(st, U"Z←7159⌶T", objects_doc()); }
void BM_JsonImportObjectsFormat2(benchmark::State& st) { run_line(st, U"Z←2(7159⌶)T", objects_doc()); }
void BM_RefParseObjects(benchmark::State& st) { ref_parse(st, objects_doc()); }
void BM_JsonExportArray(benchmark::State& st) {
  bench::PreparedLine l(U"Z←7160⌶V", 1ull << 30);
  // The array's numbers as the import gives them: a float vector.
  const std::string& doc = numbers_doc();
  std::vector<double> xs;
  // The scan starts after the opening bracket, and the +1 steps over the comma behind each number.
  // In [1,2] the last number ends at offset 4, so p becomes 5, beyond the limit of 4, and the loop
  // ends.
  for (const char* p = doc.data() + 1; p < doc.data() + doc.size() - 1;) {
    double x = 0;
    p = std::from_chars(p, doc.data() + doc.size(), x).ptr + 1;
    xs.push_back(x);
  }
  Ref v = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(xs.size()));
  std::memcpy(pocket_data_as<double>(v), xs.data(), 8 * xs.size());
  bench::set_var(u"V", v);
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(doc.size()));
}
// The objects as the import gives them (a vector of namespaces), read once.
void BM_JsonExportObjects(benchmark::State& st) {
  // On the first run O has no value, so its name class is 0 and the guard imports T; later runs
  // return the stored O. The ⊣ passes O on to 7160⌶.
  bench::PreparedLine l(U"Z←7160⌶O⊣O←{0=⎕NC'O':7159⌶T ⋄ O}⍬", 1ull << 30);
  bench::set_var(u"T", chars_value(objects_doc()));
  // This untimed run does the import, leaving only the export in the timed ones.
  l.run(1);
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(objects_doc().size()));
}
void BM_RefWriteArray(benchmark::State& st) { ref_write_doc(st, numbers_doc()); }
void BM_RefWriteObjects(benchmark::State& st) { ref_write_doc(st, objects_doc()); }
BENCHMARK(BM_JsonImportArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefParseArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonImportObjects)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_JsonImportObjectsFormat2)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RefParseObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonExportArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonExportObjects)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RefWriteArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefWriteObjects)->Unit(benchmark::kMillisecond);

// Each runs for at least 3 s: a single cold run would measure the first
// touch of the workspace's pages.
void BM_XmlRead(benchmark::State& st) { run_line(st, U"Z←⎕XML T", xml_doc()); }
BENCHMARK(BM_XmlRead)->Unit(benchmark::kMillisecond)->MinTime(3);

// The matrix of the same document written back as text; the bytes counted
// are those of the text written.
void BM_XmlWrite(benchmark::State& st) {
  bench::PreparedLine l(U"Z←⎕XML M", 1ull << 30);
  slot_set(sys_slot(SLOT_RIGHT), chars_value(xml_doc()));
  // Called directly, with the text in the right argument slot, to obtain the matrix that the timed
  // line writes back.
  quadxml();
  slot_release(sys_slot(SLOT_RIGHT));
  Ref m = slot_pocket(sys_slot(SLOT_RESULT));
  // Zeroing the slot without releasing it moves the reference out, so m stays valid and goes on to
  // the variable M.
  slot_pocket(sys_slot(SLOT_RESULT)) = 0;
  bench::set_var(u"M", m);
  l.run(1);
  // The run just made has given Z its value, so its node can be looked up and the length of the
  // written text read. That length need not equal the source document's.
  Ref node = symtab_find_text(u"Z", 1);
  int64_t bytes = static_cast<int64_t>(pocket_count(W(node, 5)));
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * bytes);
}
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond)->MinTime(3);

// UTF-8 of 10 MB of text: ASCII, and mixed (a third of the characters
// beyond ASCII, U+0100 to U+20FF). Characters are held as the workspace
// holds them (ASCII in 1 byte, the mixed text in 2), and also in 4 bytes.
// Decoding also of text all of two-byte (Cyrillic) and of three-byte
// characters (CJK), each with the block decoder and with the character
// loop alone (bytes/s counts the UTF-8 bytes decoded).
enum Text { ASCII, MIXED, TWO, THREE };
template <class T>
std::vector<T> text_of(Text kind) {
  // The vector holds kDoc characters of whichever kind, so the UTF-8 length varies. All values lie
  // below 0x10000 and outside the surrogates, so 16 bits hold any of them; the one-byte type is
  // used with ASCII alone.
  std::vector<T> chars(kDoc);
  std::mt19937 rng(14);
  for (auto& c : chars) {
    switch (kind) {
      case MIXED: c = static_cast<T>(rng() % 3 == 0 ? 0x100 + rng() % 0x2000 : 'a' + rng() % 26); break;
      case TWO: c = static_cast<T>(0x400 + rng() % 0x100); break;
      case THREE: c = static_cast<T>(0x4E00 + rng() % 0x5000); break;
      default: c = static_cast<T>('a' + rng() % 26);
    }
  }
  return chars;
}
template <class T>
void utf8_encode(benchmark::State& st, bool mixed) {
  std::vector<T> chars = text_of<T>(mixed ? MIXED : ASCII);
  // Four bytes per character is the longest UTF-8 form, so the output always fits.
  std::vector<uint8_t> out(4 * kDoc);
  for (auto _ : st)
    benchmark::DoNotOptimize(utf8_from_chars(chars.data(), sizeof(T), chars.size(), out.data(), out.size()));
  // This counts characters, whereas utf8_decode counts encoded bytes; the two rates compare
  // directly only for ASCII.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kDoc));
}

template <class T>
void utf8_decode(benchmark::State& st, Text kind, bool kernel = true) {
  std::vector<T> chars = text_of<T>(kind);
  std::vector<uint8_t> bytes(4 * kDoc);
  // The input is encoded once, untimed. For TWO, n is 2 times kDoc, or 20971520 bytes; for THREE
  // it is 31457280.
  int64_t n = utf8_from_chars(chars.data(), sizeof(T), chars.size(), bytes.data(), bytes.size());
  utf8_kernel_enable(kernel);
  // Decoding writes back into chars, which has room for exactly the characters that were encoded.
  for (auto _ : st)
    benchmark::DoNotOptimize(utf8_to_chars(bytes.data(), static_cast<size_t>(n), chars.data(), sizeof(T), chars.size()));
  // The switch outlives this function, so the block decoder is turned on again for the benchmarks
  // that follow.
  utf8_kernel_enable(true);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void BM_Utf8Ascii(benchmark::State& st) { utf8_encode<uint8_t>(st, false); }
void BM_Utf8Mixed(benchmark::State& st) { utf8_encode<char16_t>(st, true); }
// The same characters as BM_Utf8Ascii in four bytes each, so the difference between the two comes
// from the storage width.
void BM_Utf8Ascii32(benchmark::State& st) { utf8_encode<char32_t>(st, false); }
void BM_Utf8Mixed32(benchmark::State& st) { utf8_encode<char32_t>(st, true); }
void BM_Utf8DecodeAscii(benchmark::State& st) { utf8_decode<uint8_t>(st, ASCII); }
void BM_Utf8DecodeMixed(benchmark::State& st) { utf8_decode<char16_t>(st, MIXED); }
void BM_Utf8DecodeMixedLoop(benchmark::State& st) { utf8_decode<char16_t>(st, MIXED, false); }
void BM_Utf8DecodeTwo(benchmark::State& st) { utf8_decode<char16_t>(st, TWO); }
void BM_Utf8DecodeTwoLoop(benchmark::State& st) { utf8_decode<char16_t>(st, TWO, false); }
void BM_Utf8DecodeThree(benchmark::State& st) { utf8_decode<char16_t>(st, THREE); }
void BM_Utf8DecodeThreeLoop(benchmark::State& st) { utf8_decode<char16_t>(st, THREE, false); }
BENCHMARK(BM_Utf8Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Ascii32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Mixed32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeMixedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeTwo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeTwoLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeThree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8DecodeThreeLoop)->Unit(benchmark::kMillisecond);

}  // namespace
