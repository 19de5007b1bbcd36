// Messages on GMime 3: composing (encoded words in the charset, base64
// attachments) and reading (fields, the text, attachments).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "platform/mail.h"

namespace plat {

namespace {

void gmime_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The most parts a message may have before it is refused.
constexpr int kMaxParts = 1000;

template <typename T>
struct G_REF {
  T* p = nullptr;
  explicit G_REF(T* q) : p(q) {}
  ~G_REF() {
    if (p) g_object_unref(p);
  }
  G_REF(const G_REF&) = delete;
  G_REF& operator=(const G_REF&) = delete;
};

std::string owned(char* s) {
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

bool read_file(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void add_addresses(GMimeMessage* m, GMimeAddressType type, const std::string& text,
                   std::vector<std::string>* envelope) {
  if (text.empty()) return;
  InternetAddressList* parsed = internet_address_list_parse(nullptr, text.c_str());
  if (!parsed) return;
  std::vector<InternetAddressList*> lists{parsed};
  while (!lists.empty()) {
    InternetAddressList* l = lists.back();
    lists.pop_back();
    for (int i = 0; i < internet_address_list_length(l); ++i) {
      InternetAddress* a = internet_address_list_get_address(l, i);
      if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
        envelope->push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
      } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
        lists.push_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
      }
    }
  }
  if (type != GMIME_ADDRESS_TYPE_BCC) internet_address_list_append(g_mime_message_get_addresses(m, type), parsed);
  g_object_unref(parsed);
}

// An encoded text given by the caller as a raw header value: one line, or
// folded lines that each go on with a blank (a bare line break would start
// a header of its own).
std::string raw_header_value(const std::string& text) {
  std::string v = " ";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    v.push_back(c);
    if (c == '\n' && (i + 1 >= text.size() || (text[i + 1] != ' ' && text[i + 1] != '\t'))) v.push_back(' ');
  }
  while (v.size() > 1 && (v.back() == ' ' || v.back() == '\n')) v.pop_back();
  v.push_back('\n');
  return v;
}

void set_raw_header(GMimeObject* o, const char* name, const std::string& text) {
  GMimeHeaderList* l = g_mime_object_get_header_list(o);
  GMimeHeader* h = g_mime_header_list_get_header(l, name);
  if (!h) {
    g_mime_object_set_header(o, name, "", nullptr);
    h = g_mime_header_list_get_header(l, name);
  }
  if (h) g_mime_header_set_raw_value(h, raw_header_value(text).c_str());
}

GMimeContentEncoding text_encoding(int32_t e) {
  switch (e) {
    case MAIL_TEXT_7BIT: return GMIME_CONTENT_ENCODING_7BIT;
    case MAIL_TEXT_8BIT: return GMIME_CONTENT_ENCODING_8BIT;
    case MAIL_TEXT_BASE64: return GMIME_CONTENT_ENCODING_BASE64;
    default: return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  }
}

std::string unfold(const char* raw) {
  std::string out;
  if (!raw) return out;
  for (const char* p = raw; *p; ++p) {
    if (*p == '\r') continue;
    if (*p == '\n') continue;  // the folding white space that follows stays
    out.push_back(*p);
  }
  std::size_t lead = 0;
  while (lead < out.size() && (out[lead] == ' ' || out[lead] == '\t')) ++lead;
  out.erase(0, lead);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

}  // namespace

bool mail_header_decode(const std::string& raw, std::string* out) {
  gmime_once();
  char* d = g_mime_utils_header_decode_text(nullptr, raw.c_str());
  if (!d) return false;
  *out = owned(d);
  return true;
}

std::string mail_safe_file_name(const std::string& name) {
  std::string base = name;
  const std::size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base.erase(0, cut + 1);
  std::string clean;
  for (unsigned char c : base) {
    if (c < 0x20 || c == 0x7f || c == ':') continue;
    clean.push_back(static_cast<char>(c));
  }
  std::size_t lead = 0;
  while (lead < clean.size() && (clean[lead] == '.' || clean[lead] == ' ')) ++lead;
  clean.erase(0, lead);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  return clean;
}

int32_t mail_compose(const MAIL_COMPOSE& in, std::string* message, std::string* envelope_from,
                     std::vector<std::string>* recipients) {
  gmime_once();
  const char* charset = in.charset.empty() ? "UTF-8" : in.charset.c_str();
  G_REF<GMimeMessage> m(g_mime_message_new(TRUE));
  std::vector<std::string> from;
  add_addresses(m.p, GMIME_ADDRESS_TYPE_FROM, in.from, &from);
  envelope_from->assign(from.empty() ? in.from : from.front());
  recipients->clear();
  add_addresses(m.p, GMIME_ADDRESS_TYPE_TO, in.to, recipients);
  add_addresses(m.p, GMIME_ADDRESS_TYPE_CC, in.cc, recipients);
  add_addresses(m.p, GMIME_ADDRESS_TYPE_BCC, in.bcc, recipients);
  if (recipients->empty()) return MAIL_NO_RECIPIENT;
  g_mime_message_set_subject(m.p, in.subject.c_str(), charset);
  GMimeObject* top = GMIME_OBJECT(m.p);
  if ((in.encoded & MAIL_ENCODED_FROM) && !in.from.empty()) set_raw_header(top, "From", in.from);
  if ((in.encoded & MAIL_ENCODED_TO) && !in.to.empty()) set_raw_header(top, "To", in.to);
  if ((in.encoded & MAIL_ENCODED_CC) && !in.cc.empty()) set_raw_header(top, "Cc", in.cc);
  if (in.encoded & MAIL_ENCODED_SUBJECT) set_raw_header(top, "Subject", in.subject);
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(m.p, now);
  g_date_time_unref(now);
  const std::string id = owned(g_mime_utils_generate_message_id("localhost"));
  g_mime_message_set_message_id(m.p, id.c_str());

  GMimeTextPart* body = g_mime_text_part_new_with_subtype("plain");
  bool converted = false;
  if (in.encoded & MAIL_ENCODED_TEXT) {
    // The caller's bytes as they are, in the charset it names.
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(in.text.data(), in.text.size());
    GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(s, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(GMIME_PART(body), w);
    g_object_unref(w);
    g_object_unref(s);
    g_mime_text_part_set_charset(body, charset);
    g_mime_part_set_content_encoding(GMIME_PART(body), text_encoding(in.text_encoding));
    converted = true;
  }
  if (!converted && g_ascii_strcasecmp(charset, "UTF-8") != 0 && g_ascii_strcasecmp(charset, "UTF8") != 0) {
    gsize written = 0;
    char* bytes = g_convert(in.text.data(), static_cast<gssize>(in.text.size()), charset, "UTF-8", nullptr,
                            &written, nullptr);
    if (bytes) {
      GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes, written);
      GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(s, GMIME_CONTENT_ENCODING_DEFAULT);
      g_mime_part_set_content(GMIME_PART(body), w);
      g_object_unref(w);
      g_object_unref(s);
      g_free(bytes);
      g_mime_text_part_set_charset(body, charset);
      g_mime_part_set_content_encoding(GMIME_PART(body), text_encoding(in.text_encoding));
      converted = true;
    }
  }
  if (!converted) {
    g_mime_text_part_set_text(body, in.text.c_str());
    g_mime_text_part_set_charset(body, "UTF-8");
    g_mime_part_set_content_encoding(GMIME_PART(body), text_encoding(in.text_encoding));
  }
  if (in.attachments.empty()) {
    g_mime_message_set_mime_part(m.p, GMIME_OBJECT(body));
    g_object_unref(body);
  } else {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, GMIME_OBJECT(body));
    g_object_unref(body);
    for (const MAIL_ATTACHMENT_IN& a : in.attachments) {
      std::string bytes;
      if (!read_file(a.path, &bytes)) {
        g_object_unref(mixed);
        return MAIL_FILE_READ;
      }
      GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
      GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
      GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(s, GMIME_CONTENT_ENCODING_DEFAULT);
      g_mime_part_set_content(part, w);
      g_object_unref(w);
      g_object_unref(s);
      g_mime_part_set_filename(part, a.name.c_str());
      if (!a.encoded.empty())
        set_raw_header(GMIME_OBJECT(part), "Content-Disposition", "attachment; filename=\"" + a.encoded + "\"");
      g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
      g_mime_multipart_add(mixed, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    g_mime_message_set_mime_part(m.p, GMIME_OBJECT(mixed));
    g_object_unref(mixed);
  }
  GMimeFormatOptions* fo = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(fo, GMIME_NEWLINE_FORMAT_DOS);
  *message = owned(g_mime_object_to_string(GMIME_OBJECT(m.p), fo));
  g_mime_format_options_free(fo);
  return MAIL_OK;
}

// ---- reading ----------------------------------------------------------------------

class MAIL_MESSAGE_IMPL {
 public:
  ~MAIL_MESSAGE_IMPL() { clear(); }
  void clear() {
    for (GMimePart* p : attachments) g_object_unref(p);
    attachments.clear();
    if (message) g_object_unref(message);
    message = nullptr;
    body.clear();
  }
  GMimeMessage* message = nullptr;
  std::vector<GMimePart*> attachments;
  std::string body;
};

MAIL_MESSAGE::MAIL_MESSAGE() : impl_(std::make_unique<MAIL_MESSAGE_IMPL>()) {}
MAIL_MESSAGE::~MAIL_MESSAGE() = default;

int32_t MAIL_MESSAGE::load(const std::string& bytes) {
  gmime_once();
  impl_->clear();
  GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(s);
  g_object_unref(s);
  GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!m) return MAIL_PARSE_FAILED;
  impl_->message = m;
  GMimeObject* top = g_mime_message_get_mime_part(m);
  if (!top) return MAIL_OK;
  bool have_text = false;
  int parts = 0;
  auto visit = [&](GMimeObject* o) -> bool {
    if (++parts > kMaxParts) return false;
    if (!GMIME_IS_PART(o)) return true;
    GMimePart* p = GMIME_PART(o);
    const bool attached = g_mime_part_is_attachment(p) || g_mime_part_get_filename(p) != nullptr;
    if (!attached && !have_text && GMIME_IS_TEXT_PART(o)) {
      GMimeContentType* ct = g_mime_object_get_content_type(o);
      if (ct && g_mime_content_type_is_type(ct, "text", "plain")) {
        impl_->body = owned(g_mime_text_part_get_text(GMIME_TEXT_PART(o)));
        have_text = true;
      }
      return true;
    }
    if (attached) {
      g_object_ref(p);
      impl_->attachments.push_back(p);
    }
    return true;
  };
  if (!GMIME_IS_MULTIPART(top)) {
    visit(top);
  } else {
    GMimePartIter* it = g_mime_part_iter_new(top);
    bool ok = true;
    if (g_mime_part_iter_is_valid(it)) {
      do {
        if (!visit(g_mime_part_iter_get_current(it))) {
          ok = false;
          break;
        }
      } while (g_mime_part_iter_next(it));
    }
    g_mime_part_iter_free(it);
    if (!ok) {
      impl_->clear();
      return MAIL_TOO_MANY_PARTS;
    }
  }
  return MAIL_OK;
}

bool MAIL_MESSAGE::empty() const { return impl_->message == nullptr; }

std::string MAIL_MESSAGE::header(const std::string& name) const {
  if (!impl_->message) return std::string();
  GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(impl_->message));
  const int n = g_mime_header_list_get_count(hl);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
    const char* hn = g_mime_header_get_name(h);
    if (hn && g_ascii_strcasecmp(hn, name.c_str()) == 0) return unfold(g_mime_header_get_raw_value(h));
  }
  return std::string();
}

std::vector<std::pair<std::string, std::string>> MAIL_MESSAGE::headers() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!impl_->message) return out;
  GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(impl_->message));
  const int n = g_mime_header_list_get_count(hl);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
    const char* hn = g_mime_header_get_name(h);
    out.emplace_back(hn ? hn : "", unfold(g_mime_header_get_raw_value(h)));
  }
  return out;
}

std::string MAIL_MESSAGE::text() const { return impl_->body; }

int32_t MAIL_MESSAGE::attachment_count() const { return static_cast<int32_t>(impl_->attachments.size()); }

std::string MAIL_MESSAGE::attachment_name(int32_t i) const {
  if (i < 1 || i > attachment_count()) return std::string();
  const char* n = g_mime_part_get_filename(impl_->attachments[static_cast<std::size_t>(i - 1)]);
  return n ? n : "";
}

int32_t MAIL_MESSAGE::attachment_save(int32_t i, const std::string& path, bool overwrite) const {
  if (i < 1 || i > attachment_count()) return MAIL_NO_ATTACHMENT;
  GMimeDataWrapper* w = g_mime_part_get_content(impl_->attachments[static_cast<std::size_t>(i - 1)]);
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return MAIL_FILE_WRITE;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return MAIL_FILE_WRITE;
  }
  GMimeStream* out = g_mime_stream_fs_new(fd);  // owns fd
  const ssize_t n = w ? g_mime_data_wrapper_write_to_stream(w, out) : 0;
  const int flushed = g_mime_stream_flush(out);
  g_object_unref(out);
  return (n < 0 || flushed != 0) ? MAIL_FILE_WRITE : MAIL_OK;
}

}  // namespace plat
