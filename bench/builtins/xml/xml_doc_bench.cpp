// A 100 MB XML document loaded and walked through XML_DOC (the compact
// store), beside a bare Xerces-C DOM parse with the library's defaults,
// with the peak resident memory of each run against the document's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "builtins/xml/xml_doc.h"

XERCES_CPP_NAMESPACE_USE

namespace {

constexpr int64_t DOC_BYTES = 100LL << 20;

// The document: records with attributes, a name, a text of `note` bytes
// and an amount (one file per text length, removed at exit).
std::string g_paths[2];
const std::string& doc_path(int note) {
  std::string& path = g_paths[note > 500 ? 1 : 0];
  if (path.empty()) {
    std::string p = "/tmp/quarn_xml_bench_" + std::to_string(::getpid()) + "_" + std::to_string(note) + ".xml";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n", f);
    int64_t written = 0;
    std::string filler(static_cast<std::size_t>(note), 'x');
    for (int64_t i = 0; written < DOC_BYTES; ++i) {
      for (std::size_t k = 0; k < filler.size(); ++k) filler[k] = static_cast<char>('a' + (i + k) % 26);
      char line[2048];
      const int n = std::snprintf(line, sizeof line,
                                  "  <order id=\"%lld\" state=\"open\"><name>Customer %lld</name>"
                                  "<note>%s</note><amount>%lld.50</amount></order>\n",
                                  static_cast<long long>(i), static_cast<long long>(i), filler.c_str(),
                                  static_cast<long long>(i % 9973));
      std::fwrite(line, 1, static_cast<std::size_t>(n), f);
      written += n;
    }
    std::fputs("</orders>\n", f);
    std::fclose(f);
    path = p;
    static bool cleanup = (std::atexit([] {
                             for (const std::string& q : g_paths)
                               if (!q.empty()) std::remove(q.c_str());
                           }),
                           true);
    (void)cleanup;
  }
  return path;
}

int64_t file_size(const std::string& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(in.tellg());
}

// Resident set now, and the peak since the last reset (kB).
int64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Elements, attributes and text characters of a subtree.
struct WALK {
  int64_t elements = 0, attributes = 0, chars = 0;
};
void walk(const DOMNode* n, WALK& w) {
  for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) {
    if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
      ++w.elements;
      w.attributes += static_cast<int64_t>(c->getAttributes()->getLength());
      walk(c, w);
    } else if (c->getNodeType() == DOMNode::TEXT_NODE) {
      w.chars += static_cast<int64_t>(XMLString::stringLen(c->getNodeValue()));
    }
  }
}
// The same over the store (characters of its UTF-8 texts).
void walk(XML_STORE& s, const XML_NODE* n, WALK& w) {
  for (const XML_NODE* c = s.first_child(n); c; c = s.next(c)) {
    if (c->kind == XML_KIND::ELEMENT) {
      ++w.elements;
      for (const XML_NODE* a = s.first_attr(c); a; a = s.next(a)) ++w.attributes;
      walk(s, c, w);
    } else if (c->kind == XML_KIND::TEXT) {
      for (const char b : s.value(c)) w.chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    }
  }
}

void report(benchmark::State& state, const std::string& path, int64_t base_kb, const WALK& w) {
  const double size = static_cast<double>(file_size(path));
  const double peak = static_cast<double>(status_kb("VmHWM:") - base_kb) * 1024.0;
  state.counters["doc_MB"] = size / (1 << 20);
  state.counters["peak_MB"] = peak / (1 << 20);
  state.counters["peak_per_doc_byte"] = peak / size;
  state.counters["elements"] = static_cast<double>(w.elements);
  state.counters["chars"] = static_cast<double>(w.chars);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

// Loads the document with `load` (which keeps it alive until the next
// call) and walks it with `walk_it`, and reports.
template <class LOAD, class WALK_IT>
void load_and_walk(benchmark::State& state, LOAD&& load, WALK_IT&& walk_it) {
  xml_platform_init();
  const std::string& path = doc_path(static_cast<int>(state.range(0)));
  WALK w;
  reset_peak();
  const int64_t base = status_kb("VmRSS:");
  for (auto _ : state) {
    if (!load(path)) state.SkipWithError("not loaded");
    w = WALK{};
    walk_it(w);
    benchmark::DoNotOptimize(w.chars);
  }
  report(state, path, base, w);
}

void BM_XmlDocLoadWalk(benchmark::State& state) {
  std::unique_ptr<XML_DOC> doc;
  load_and_walk(
      state,
      [&doc](const std::string& path) {
        doc.reset();
        doc = std::make_unique<XML_DOC>();
        return doc->open(path.c_str(), 1, 0, 0, 2) == 1;
      },
      [&doc](WALK& w) {
        if (XML_STORE* s = doc->store()) walk(*s, s->document(), w);
      });
}

void BM_XercesDefaultParse(benchmark::State& state) {
  std::unique_ptr<XercesDOMParser> parser;
  load_and_walk(
      state,
      [&parser](const std::string& path) {
        parser.reset();
        parser = std::make_unique<XercesDOMParser>();
        parser->setDoNamespaces(true);
        parser->parse(path.c_str());
        return parser->getDocument() != nullptr;
      },
      [&parser](WALK& w) {
        if (const DOMNode* d = parser->getDocument()) walk(d, w);
      });
}

// Argument: the bytes of each record's text (dense records, text-rich ones).
BENCHMARK(BM_XmlDocLoadWalk)->Arg(180)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XercesDefaultParse)->Arg(180)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

