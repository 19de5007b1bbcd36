// SOAP requests over HTTP: the envelope of a request into a call's
// arguments, and the call's reply into an envelope.
//
// A SOAP request is a program request (/qn/run/APPLICATION/PROGRAM) whose
// body is text/xml (SOAP 1.1) or application/soap+xml (SOAP 1.2). Each
// element under the envelope's Header becomes a header argument (a name
// entry and a type-19 text); the first element under Body is the
// operation, and each element under it a named text argument, in order.
// The reply's body is an envelope: the returned headers (name entries
// followed by a type-19 or type-20 item) under Header, the return value
// ("return") and the out-arguments' named values under "PROGRAMResponse";
// a call that failed is a Fault.
//
// The requester's web-service calls use the same codec the other way: the
// request's envelope in the shape read here, and the reply's envelope read
// by the same reader.
//
// The parser reads UTF-8 only, never a document type declaration, and
// never loads an external entity or DTD. It is the SOAP reader's module
// (soap/soap_lib.h), loaded by the first SOAP request.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/rq/rq_internal.h"
#include "platform/rq/soap/soap_lib.h"

namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and line ends are not XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "&#xFFFD;";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// A name usable as an element name: letters, digits, '_', '-', '.', not
// starting with a digit, '-' or '.'; otherwise "item".
std::string element_name(const std::string& s) {
  if (s.empty() || s.size() > 255) return "item";
  const unsigned char f = static_cast<unsigned char>(s[0]);
  if (!(std::isalpha(f) || f == '_')) return "item";
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return "item";
  return s;
}

std::string base64(const std::string& in) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                       static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kTable[(v >> k) & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kTable[(v >> 18) & 63]);
    out.push_back(kTable[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kTable[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// A value as element content: integers (1, 2 or 4 bytes) in decimal,
// logicals as "true" or "false", doubles
// (and floats) as their shortest text, binary values in Base64, other
// values as text up to a NUL.
std::string soap_value(const RQ_VALUE& v) {
  if ((v.type == 4 || v.type == 7) && (v.bytes.size() == 1 || v.bytes.size() == 2 || v.bytes.size() == 4)) {
    int32_t k = 0;
    if (v.bytes.size() == 4) std::memcpy(&k, v.bytes.data(), 4);
    if (v.bytes.size() == 2) {
      int16_t s = 0;
      std::memcpy(&s, v.bytes.data(), 2);
      k = s;
    }
    if (v.bytes.size() == 1) k = static_cast<int8_t>(v.bytes[0]);
    if (v.type == 7) return k ? "true" : "false";
    return std::to_string(k);
  }
  if ((v.type == 5 && v.bytes.size() == 4) || (v.type == 6 && v.bytes.size() == 8)) {
    double d = 0;
    if (v.type == 5) {
      float f = 0;
      std::memcpy(&f, v.bytes.data(), 4);
      d = f;
    } else {
      std::memcpy(&d, v.bytes.data(), 8);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
  }
  if ((v.type == 16 || v.type == 17) && v.bytes.size() == 8) {
    int64_t k = 0;
    std::memcpy(&k, v.bytes.data(), 8);
    return std::to_string(k);
  }
  if (v.type == 3 || v.type == 20) return base64(v.bytes);
  return xml_escape(v.bytes.substr(0, v.bytes.find('\0')));
}

// Whether a name is an XML element name as element_name keeps it.
bool xml_name(const std::string& s) { return !s.empty() && element_name(s) == s; }

constexpr const char* kInHeader = "__in_header_";
constexpr const char* kInOutHeader = "__inout_header_";

// Whether an argument's name makes a header element, and its name.
bool header_name(const std::string& name, std::string* element) {
  for (const char* marker : {kInOutHeader, kInHeader}) {
    const size_t at = name.find(marker);
    if (at != std::string::npos) {
      *element = name.substr(at + std::strlen(marker));
      return true;
    }
  }
  return false;
}

// The text of the first child element named local (any namespace) in the
// values of a read envelope: "" when none.
const RQ_VALUE* named_value(const std::vector<RQ_VALUE>& values, const char* local) {
  for (size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i].type == 0 && values[i].bytes == local) return &values[i + 1];
  return nullptr;
}

}  // namespace

std::string rq_ws_header_object(const std::string& ns, const std::string& header_text, const RQ_CLIENT_CERT* cert) {
  std::string out = ns;
  out.push_back('\0');
  out += header_text;
  if (cert && !cert->cert_pem.empty()) {
    out.push_back('\0');
    out += cert->cert_pem;
    out.push_back('\0');
    out += cert->key_pem;
  }
  return out;
}

bool rq_soap_content_type(const std::string& type, bool* soap12) {
  std::string t = type;
  const size_t a = t.find_first_not_of(" \t");
  t = a == std::string::npos ? "" : t.substr(a);
  if (strncasecmp(t.c_str(), "text/xml", 8) == 0) {
    if (soap12) *soap12 = false;
    return true;
  }
  if (strncasecmp(t.c_str(), "application/soap+xml", 20) == 0) {
    if (soap12) *soap12 = true;
    return true;
  }
  return false;
}

bool rq_soap_request_decode(const std::string& body, const RQ_LIMITS& limits, std::string* operation,
                            std::vector<RQ_VALUE>& args, std::string& error) {
  // A document type declaration is refused before the parser sees it (the
  // text is read as UTF-8 whatever it declares, so this scan sees it all).
  if (body.find("<!DOCTYPE") != std::string::npos || body.find("<!ENTITY") != std::string::npos) {
    error = "a SOAP request may not declare a document type";
    return false;
  }
  if (body.find('\0') != std::string::npos) {
    error = "a SOAP request holds a NUL";
    return false;
  }
  return qnsoap_read(&body, limits.max_args, operation, &args, &error);
}

std::string rq_soap_reply_encode(const RQ_CALL& call, bool soap12) {
  const std::string ns = soap12 ? kSoap12 : kSoap11;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<soap:Envelope xmlns:soap=\"" + ns + "\">";
  // The returned headers: a name entry, then its value (19 text, 20 binary).
  std::string headers;
  for (size_t i = 0; i + 1 < call.results.size(); ++i) {
    const RQ_VALUE& n = call.results[i];
    const RQ_VALUE& v = call.results[i + 1];
    if (n.type != 0 || (v.type != 19 && v.type != 20)) continue;
    const std::string name = element_name(n.bytes.substr(0, n.bytes.find('\0')));
    headers += "<" + name + ">" + (v.type == 20 ? base64(v.bytes) : xml_escape(v.bytes)) + "</" + name + ">";
    ++i;
  }
  if (!headers.empty()) x += "<soap:Header>" + headers + "</soap:Header>";
  x += "<soap:Body>";
  if (call.rc != 0) {
    const std::string text = call.message.empty() ? loggw_error_text(call.rc) : call.message;
    if (soap12) {
      x += "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason><soap:Text "
           "xml:lang=\"en\">" +
           xml_escape(text) + "</soap:Text></soap:Reason><soap:Detail><rc>" + std::to_string(call.rc) +
           "</rc></soap:Detail></soap:Fault>";
    } else {
      x += "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + xml_escape(text) +
           "</faultstring><detail><rc>" + std::to_string(call.rc) + "</rc></detail></soap:Fault>";
    }
  } else {
    const std::string op = element_name(call.program) + "Response";
    x += "<" + op + ">";
    // The program's result first, as "return".
    if (call.return_value_at >= 0 && static_cast<size_t>(call.return_value_at) < call.results.size())
      x += "<return>" + soap_value(call.results[static_cast<size_t>(call.return_value_at)]) + "</return>";
    for (size_t i = 0; i + 1 < call.out_args.size(); ++i) {
      const RQ_VALUE& n = call.out_args[i];
      if (n.type != 0) continue;
      const RQ_VALUE& v = call.out_args[i + 1];
      const std::string name = element_name(n.bytes.substr(0, n.bytes.find('\0')));
      x += "<" + name + ">" + soap_value(v) + "</" + name + ">";
      ++i;
    }
    x += "</" + op + ">";
  }
  x += "</soap:Body></soap:Envelope>\n";
  return x;
}

bool rq_soap_request_encode(const RQ_CALL& call, std::string* envelope, std::string& error) {
  if (!xml_name(call.program)) {
    error = "the operation \"" + call.program + "\" is not an XML name";
    return false;
  }
  std::string headers = call.ws_header, params;
  int32_t position = 0;
  for (size_t i = 0; i < call.args.size(); ++i) {
    std::string name;
    if (call.args[i].type == 0) {
      name = call.args[i].bytes.substr(0, call.args[i].bytes.find('\0'));
      if (++i >= call.args.size()) break;  // a name without its value
    }
    const RQ_VALUE& v = call.args[i];
    ++position;
    std::string element;
    const bool header = header_name(name, &element);
    if (!header) element = !name.empty() ? name : "arg" + std::to_string(position);
    if (!xml_name(element)) {
      error = "the argument name \"" + element + "\" is not an XML name";
      return false;
    }
    const std::string item = v.type == 8 ? "<" + element + " xsi:nil=\"true\"/>"
                                         : "<" + element + ">" + soap_value(v) + "</" + element + ">";
    (header ? headers : params) += item;
  }
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += std::string("<soap:Envelope xmlns:soap=\"") + kSoap11 +
       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  if (!headers.empty()) x += "<soap:Header>" + headers + "</soap:Header>";
  x += "<soap:Body>";
  if (call.ws_namespace.empty())
    x += "<" + call.program + ">" + params + "</" + call.program + ">";
  else
    x += "<m:" + call.program + " xmlns:m=\"" + xml_escape(call.ws_namespace) + "\">" + params + "</m:" +
         call.program + ">";
  x += "</soap:Body></soap:Envelope>\n";
  *envelope = std::move(x);
  return true;
}

bool rq_soap_reply_decode(const std::string& body, RQ_CALL& call, std::string& error) {
  std::string operation;
  std::vector<RQ_VALUE> values;
  if (!rq_soap_request_decode(body, RQ_LIMITS{}, &operation, values, error)) return false;
  std::vector<RQ_VALUE> headers, results;
  RQ_VALUE returned;
  bool has_return = false;
  // The values: a name entry, then its value (19 a header, 1 an element of
  // the operation).
  std::vector<RQ_VALUE> elements;
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    if (values[i + 1].type == 19) {
      headers.push_back(RQ_VALUE{19, values[i + 1].bytes});
    } else {
      elements.push_back(values[i]);
      elements.push_back(values[i + 1]);
    }
  }
  call.results.clear();
  call.out_args.clear();
  call.return_value_at = -1;
  if (operation == "Fault") {
    // SOAP 1.1: faultstring and detail; 1.2: Reason and Detail.
    const RQ_VALUE* text = named_value(elements, "faultstring");
    if (!text) text = named_value(elements, "Reason");
    const RQ_VALUE* detail = named_value(elements, "detail");
    if (!detail) detail = named_value(elements, "Detail");
    char* end = nullptr;
    const long rc = detail ? std::strtol(detail->bytes.c_str(), &end, 10) : 0;
    call.rc = detail && end != detail->bytes.c_str() && rc < 0 && rc >= INT32_MIN ? static_cast<int32_t>(rc)
                                                                                   : RQ_ERR_APPLICATION;
    call.message = text ? text->bytes : std::string();
    if (call.message.empty()) call.message = loggw_error_text(call.rc);
    return true;
  }
  call.rc = 0;
  call.rc2 = 0;
  call.message.clear();
  for (size_t i = 0; i + 1 < elements.size(); i += 2) {
    if (!has_return && elements[i].bytes == "return") {
      has_return = true;
      returned = RQ_VALUE{1, elements[i + 1].bytes};
      continue;
    }
    results.push_back(RQ_VALUE{1, elements[i + 1].bytes});
  }
  if ((call.flags & RQ_FLAG_RETURN_VALUE) && has_return) {
    call.return_value_at = 0;
    call.results.push_back(std::move(returned));
  }
  for (auto& r : results) call.results.push_back(std::move(r));
  for (auto& h : headers) call.results.push_back(std::move(h));
  return true;
}
