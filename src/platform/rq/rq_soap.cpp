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
// The parser reads UTF-8 only, never a document type declaration, and
// never loads an external entity or DTD. It is the SOAP reader's module
// (soap/soap_lib.h), loaded by the first SOAP request.

#include <cstdio>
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
  if (v.type == 3 || v.type == 20) return base64(v.bytes);
  return xml_escape(v.bytes.substr(0, v.bytes.find('\0')));
}

}  // namespace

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
