// The test provider libqn_autotest.so: class "Quarn.AutoTest" with
// properties, property gets with arguments, a method with by-reference
// arguments, a sub-object, collections whose enumerators can and cannot
// skip, a method that throws and one that raises an exception record.
// qn_autotest_live_objects() counts the objects alive.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/automation.h"

using namespace w32;

namespace {

// Set by quarn_automation_register. Every BSTR and VARIANT made below goes through this table, so
// no object may be used before the registration has stored it.
const QN_AUTOMATION_HOST* host = nullptr;
// Moved by COUNTED's constructor and destructor, so it counts collections, enumerators and
// children as well as the main objects.
std::atomic<int> live{0};

constexpr HRESULT OK = 0;
constexpr HRESULT NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT NOTIMPL = static_cast<HRESULT>(0x80004001u);
// A success code, not an error: Next and Skip return it when fewer elements were left than asked
// for.
constexpr HRESULT FALSE_ = 1;
constexpr HRESULT UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT EXCEPTION = static_cast<HRESULT>(0x80020009u);

// The length is passed along, so a text with embedded zeros stays whole. Whoever receives the BSTR
// owns it; stored in a result VARIANT, it passes to the caller.
BSTR make(const std::u16string& s) { return host->SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size())); }

// Widens char by char, which is right for 7-bit characters only.
std::u16string from_ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A VARIANT's value as text (references followed), through the host.
std::u16string text_of(const VARIANT& v) {
  // The conversion goes into a temporary, so v keeps its type and value. The text is copied out
  // before VariantClear frees the BSTR.
  VARIANT t;
  host->VariantInit(&t);
  if (host->VariantChangeType(&t, &v, 0, VT_BSTR) != OK) return u"?";
  std::u16string out(t.bstrVal, host->SysStringLen(t.bstrVal));
  host->VariantClear(&t);
  return out;
}

// Compares without regard to ASCII case. Both texts must end together: "value" matches "Value",
// but "Val" does not.
bool name_is(const char16_t* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char16_t x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != static_cast<char16_t>(y)) return false;
  }
  return *a == 0 && *b == 0;
}

template <class BASE>
struct COUNTED : BASE {
  // A new object starts with one reference, which belongs to its creator. Code that returns a
  // fresh object therefore hands it over without AddRef.
  std::atomic<uint32_t> refs{1};
  COUNTED() { ++live; }
  // Virtual, so that the delete in Release also runs the derived destructor, such as the one that
  // lets go of a child.
  virtual ~COUNTED() { --live; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    // The count is kept in a local because refs may not be read once the object has deleted
    // itself.
    const uint32_t r = --refs;
    if (r == 0) delete this;
    return r;
  }
};

// Works on its own copy of the texts, so it stays usable after the collection that made it is
// released.
struct ENUM : COUNTED<IEnumVARIANT> {
  std::vector<std::u16string> items;
  bool can_skip;
  uint32_t at = 0;
  ENUM(std::vector<std::u16string> i, bool skip) : items(std::move(i)), can_skip(skip) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
      AddRef();
      *out = static_cast<IEnumVARIANT*>(this);
      return OK;
    }
    *out = nullptr;
    return NOINTERFACE;
  }
  // With five items and at = 3, a request for four stores item4 and item5, sets fetched to 2 and
  // returns FALSE_. Each BSTR stored belongs to the caller.
  HRESULT Next(uint32_t count, VARIANT* out, uint32_t* fetched) override {
    uint32_t n = 0;
    while (n < count && at < items.size()) {
      host->VariantInit(&out[n]);
      out[n].vt = VT_BSTR;
      out[n].bstrVal = make(items[at]);
      ++n;
      ++at;
    }
    if (fetched) *fetched = n;
    return n == count ? OK : FALSE_;
  }
  HRESULT Skip(uint32_t count) override {
    // The position stays where it was, so a caller can still move forward by reading elements with
    // Next.
    if (!can_skip) return NOTIMPL;
    // Skipping four from position 3 of five stops at 5 and returns FALSE_; skipping two reaches 5
    // exactly and is OK.
    if (at + count > items.size()) {
      at = static_cast<uint32_t>(items.size());
      return FALSE_;
    }
    at += count;
    return OK;
  }
  HRESULT Reset() override {
    at = 0;
    return OK;
  }
  HRESULT Clone(IEnumVARIANT** out) override {
    // The copy starts at the same position and then moves independently. Its first reference is
    // the caller's.
    auto* e = new ENUM(items, can_skip);
    e->at = at;
    *out = e;
    return OK;
  }
};

struct DISPATCH_BASE : COUNTED<IDispatch> {
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return OK;
    }
    *out = nullptr;
    return NOINTERFACE;
  }
};

struct COLLECTION : DISPATCH_BASE {
  std::vector<std::u16string> items;
  bool can_skip;
  COLLECTION(bool skip) : can_skip(skip) {
    for (int k = 1; k <= 5; ++k) items.push_back(from_ascii("item" + std::to_string(k)));
  }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const* names, uint32_t, LCID, DISPID* ids) override {
    if (name_is(names[0], "Count")) *ids = 1;
    else if (name_is(names[0], "Item")) *ids = 2;
    else return UNKNOWNNAME;
    return OK;
  }
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, uint32_t*) override {
    // GetIDsOfNames gives no name for this id; a caller passes the reserved DISPID itself. The
    // enumerator's first reference goes out in the result.
    if (id == DISPID_NEWENUM) {
      r->vt = VT_UNKNOWN;
      r->punkVal = new ENUM(items, can_skip);
      return OK;
    }
    if (id == 1) {
      r->vt = VT_I4;
      r->lVal = static_cast<int32_t>(items.size());
      return OK;
    }
    // The index must arrive as a plain VT_I4. Another type, or another number of arguments, falls
    // through to MEMBERNOTFOUND.
    if (id == 2 && p->cArgs == 1 && p->rgvarg[0].vt == VT_I4) {
      const int32_t i = p->rgvarg[0].lVal;
      // Indexes count from 1: 1 gives item1 and 5 gives item5, while 0 and 6 are refused.
      if (i < 1 || i > static_cast<int32_t>(items.size())) return static_cast<HRESULT>(0x8002000Bu);
      r->vt = VT_BSTR;
      r->bstrVal = make(items[static_cast<size_t>(i - 1)]);
      return OK;
    }
    return MEMBERNOTFOUND;
  }
};

// Member ids of the test class.
enum : DISPID { ID_NAME = 1, ID_VALUE, ID_ECHO, ID_ARGS, ID_SWAP, ID_CHILD, ID_ITEMS, ID_ITEMS_NO_SKIP, ID_FAIL,
                ID_RAISE, ID_TWICE, ID_PUT_COUNT, ID_SUM, ID_SELF };

struct AUTOTEST : DISPATCH_BASE {
  std::u16string name = u"initial";
  int32_t value = 0;
  // Rises with each put of Name or Value, until a put of PutCount overwrites it with that put's
  // number of VARIANTs.
  uint32_t put_count = 0;
  AUTOTEST* child = nullptr;
  ~AUTOTEST() override {
    if (child) child->Release();
  }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const* names, uint32_t, LCID, DISPID* ids) override {
    static const struct {
      const char* name;
      DISPID id;
    } table[] = {{"Name", ID_NAME},   {"Value", ID_VALUE},   {"Echo", ID_ECHO},   {"Args", ID_ARGS},
                 {"Swap", ID_SWAP},   {"Child", ID_CHILD},   {"Items", ID_ITEMS}, {"ItemsNoSkip", ID_ITEMS_NO_SKIP},
                 {"Fail", ID_FAIL},   {"Raise", ID_RAISE},   {"Twice", ID_TWICE}, {"PutCount", ID_PUT_COUNT},
                 {"Sum", ID_SUM},     {"Self", ID_SELF}};
    for (const auto& t : table)
      if (name_is(names[0], t.name)) {
        *ids = t.id;
        return OK;
      }
    *ids = DISPID_UNKNOWN;
    return UNKNOWNNAME;
  }

  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ei,
                 uint32_t* arg_err) override {
    // Only Name, Value and PutCount look at this; the other members do the same whatever the flags
    // say.
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    switch (id) {
      case ID_NAME:
        if (put) {
          ++put_count;
          name = text_of(p->rgvarg[0]);
          return OK;
        }
        r->vt = VT_BSTR;
        r->bstrVal = make(name);
        return OK;
      case ID_VALUE:
        if (put) {
          // Counted before the conversion, so a put that ends in TYPEMISMATCH counts too. The old
          // value then stays.
          ++put_count;
          VARIANT t;
          host->VariantInit(&t);
          if (host->VariantChangeType(&t, &p->rgvarg[0], 0, VT_I4) != OK) {
            if (arg_err) *arg_err = 0;
            return TYPEMISMATCH;
          }
          value = t.lVal;
          return OK;
        }
        r->vt = VT_I4;
        r->lVal = value;
        return OK;
      case ID_ECHO: {
        // The arguments in the caller's order: the last VARIANT is the first.
        std::u16string out;
        // For a call with a, b the array holds b at 0 and a at 1. Counting k down from 2 gives
        // "a", then "|b", so the text is "a|b".
        for (uint32_t k = p->cArgs; k > 0; --k) out += (k == p->cArgs ? u"" : u"|") + text_of(p->rgvarg[k - 1]);
        // A caller that wants no return value may pass no result VARIANT.
        if (r) {
          r->vt = VT_BSTR;
          r->bstrVal = make(out);
        }
        return OK;
      }
      case ID_ARGS: {
        // The VARIANT positions as they arrive.
        std::u16string out;
        // Counts up instead, so the same call with a, b gives "b,a" and shows the reversed order
        // of the array.
        for (uint32_t k = 0; k < p->cArgs; ++k) out += (k ? u"," : u"") + text_of(p->rgvarg[k]);
        r->vt = VT_BSTR;
        r->bstrVal = make(out);
        return OK;
      }
      case ID_PUT_COUNT:
        if (put) {
          put_count = p->cArgs;  // the VARIANTs a put passed (value and arguments)
          return OK;
        }
        r->vt = VT_I4;
        r->lVal = static_cast<int32_t>(put_count);
        return OK;
      case ID_SWAP: {
        // Swap(a, b): both by reference (any referenced type held in a VARIANT).
        if (p->cArgs != 2) return BADPARAMCOUNT;
        VARIANT& b = p->rgvarg[0];
        VARIANT& a = p->rgvarg[1];
        // Both must refer to the same type, since the swap below moves raw contents and converts
        // nothing.
        if (!(a.vt & VT_BYREF) || !(b.vt & VT_BYREF) || a.vt != b.vt) return TYPEMISMATCH;
        if (a.vt == (VT_VARIANT | VT_BYREF)) {
          // The structures trade places whole. What they own changes sides with them, so nothing
          // is copied or cleared.
          VARIANT t = *a.pvarVal;
          *a.pvarVal = *b.pvarVal;
          *b.pvarVal = t;
        } else {
          // Moves eight bytes whatever the type, so each reference needs that much storage behind
          // it. The fixture's slots lend the value part of a whole VARIANT.
          uint64_t t;
          std::memcpy(&t, a.byref, 8);
          std::memcpy(a.byref, b.byref, 8);
          std::memcpy(b.byref, &t, 8);
        }
        if (r) {
          r->vt = VT_I4;
          r->lVal = 2;
        }
        return OK;
      }
      case ID_TWICE: {
        // Twice(x): doubles x, by reference or by value (then nothing comes back).
        if (p->cArgs != 1) return BADPARAMCOUNT;
        // The type decides where the result lands: 7 behind a VT_I4 reference becomes 14 in the
        // caller's storage. The result VARIANT is left untouched.
        VARIANT& a = p->rgvarg[0];
        if (a.vt == (VT_I4 | VT_BYREF)) *a.plVal *= 2;
        else if (a.vt == (VT_R8 | VT_BYREF)) *a.pdblVal *= 2;
        else if (a.vt == (VT_VARIANT | VT_BYREF) && a.pvarVal->vt == VT_I4) a.pvarVal->lVal *= 2;
        else if (a.vt == VT_I4) a.lVal *= 2;
        else return TYPEMISMATCH;
        return OK;
      }
      case ID_SUM: {
        double s = 0;
        for (uint32_t k = 0; k < p->cArgs; ++k) {
          VARIANT t;
          host->VariantInit(&t);
          if (host->VariantChangeType(&t, &p->rgvarg[k], 0, VT_R8) != OK) return TYPEMISMATCH;
          // A VT_R8 VARIANT owns no memory, so t needs no clearing. Without arguments the sum is
          // 0.
          s += t.dblVal;
        }
        if (r) {
          r->vt = VT_R8;
          r->dblVal = s;
        }
        return OK;
      }
      case ID_CHILD:
        // Made at the first request and kept, so later requests give the same object. It counts as
        // live until its parent is destroyed and outside references are gone.
        if (!child) {
          child = new AUTOTEST;
          child->name = u"child";
        }
        // This reference is the caller's; the parent keeps the one from the creation for its
        // destructor.
        child->AddRef();
        r->vt = VT_DISPATCH;
        r->pdispVal = child;
        return OK;
      case ID_SELF:
        AddRef();
        r->vt = VT_DISPATCH;
        r->pdispVal = this;
        return OK;
      case ID_ITEMS:
      case ID_ITEMS_NO_SKIP:
        r->vt = VT_DISPATCH;
        // Both members give the same five items and differ only in whether the enumerators can
        // skip.
        r->pdispVal = new COLLECTION(id == ID_ITEMS);
        return OK;
      case ID_FAIL:
        // Leaves Invoke as a C++ exception, not as an HRESULT, so the calling side has to catch
        // it.
        throw std::runtime_error("provider failure");
      case ID_RAISE:
        // The three BSTRs pass to the caller, which frees them. The scode is the error's own
        // number, while the return value only says that a record was filled in.
        if (ei) {
          ei->bstrSource = make(u"AutoTest");
          ei->bstrDescription = make(u"Raised on purpose");
          ei->bstrHelpFile = make(u"autotest.hlp");
          ei->dwHelpContext = 7;
          ei->scode = static_cast<HRESULT>(0x80040201u);
        }
        return EXCEPTION;
      default:
        return MEMBERNOTFOUND;
    }
  }
};

HRESULT create(IDispatch** out) {
  *out = new AUTOTEST;
  return OK;
}

}  // namespace

// C linkage and default visibility keep the plain name visible, by which the fixture and CallDLL
// look it up.
extern "C" __attribute__((visibility("default"))) int qn_autotest_live_objects() { return live.load(); }

// With QN_AUTOTEST_REPORT naming a file, the live-object count at the
// process's exit is written there (a test reads it after quarn ends).
void report_at_exit() {
  if (const char* path = std::getenv("QN_AUTOTEST_REPORT"))
    if (FILE* f = std::fopen(path, "w")) {
      // The job tests compare this line exactly, as "live 0" and a newline.
      std::fprintf(f, "live %d\n", live.load());
      std::fclose(f);
    }
}

extern "C" __attribute__((visibility("default"))) int quarn_automation_register(const QN_AUTOMATION_HOST* h) {
  // Refused before host is stored, so a table of another version is not used.
  if (!h || h->version != QN_AUTOMATION_VERSION) return -1;
  // While host is still null this is the first registration, so registering again does not write
  // the report twice.
  if (!host && std::getenv("QN_AUTOTEST_REPORT")) std::atexit(report_at_exit);
  host = h;
  // Must stay equal to AUTOTEST_CLSID in the fixture and to the com_class text of the job tests.
  static const CLSID clsid = {0x51A7E001, 0x7A11, 0x4C0D, {0x9E, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
  return h->register_class(&clsid, "Quarn.AutoTest", create);
}
