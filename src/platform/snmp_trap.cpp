// SNMPv2c traps: BER encoding and the UDP send.
#include "platform/snmp_trap.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace plat {

namespace {

// Builds a trap as nested tag, length and value strings from the inside out, then sends it as one
// UDP datagram. Lengths below 128 take one byte; longer ones take a byte with the high bit set and
// the count of length bytes, then those bytes, so 300 becomes 82 01 2C. The inner parts must be
// complete before they are wrapped, because each wrapper starts with the size of its content.
// Sending resolves the manager's name first and tries its addresses in turn.
void put_length(std::string& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  std::string bytes;
  while (n) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  out.push_back(static_cast<char>(0x80 | bytes.size()));
  out += bytes;
}

std::string tlv(unsigned char tag, const std::string& value) {
  std::string out(1, static_cast<char>(tag));
  put_length(out, value.size());
  return out + value;
}

// Shortest two's complement form, high byte first. It stops once the remaining bits only repeat
// the sign of the top byte: 200 gives C8, whose high bit would read as negative, so another round
// adds 00 in front.
std::string integer(int64_t v) {
  std::string bytes;
  for (;;) {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    const int64_t rest = v >> 8;
    const bool sign = (bytes[0] & 0x80) != 0;
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    v = rest;
  }
  return bytes;
}

// Widening to 64 bits first keeps large values positive: FFFFFFFF is written as 00 FF FF FF FF.
std::string unsigned_int(uint32_t v) {
  std::string bytes = integer(static_cast<int64_t>(v));
  return bytes;
}

// The first two arcs share one number, so 1.3 becomes 1 * 40 + 3 = 43. Fewer than two arcs give an
// empty string.
std::string oid(const char* dotted) {
  std::vector<uint32_t> arcs;
  for (const char* p = dotted; *p;) {
    char* end = nullptr;
    arcs.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
    p = *end == '.' ? end + 1 : end;
  }
  std::string out;
  if (arcs.size() < 2) return out;
  // Seven bits to a byte, with the high bit set on all but the last: 55555 becomes 83 B2 03.
  auto base128 = [&out](uint32_t v) {
    std::string b(1, static_cast<char>(v & 0x7F));
    for (v >>= 7; v; v >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    out += b;
  };
  base128(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  return out;
}

std::string varbind(const std::string& name_oid, const std::string& value_tlv) {
  return tlv(0x30, tlv(0x06, name_oid) + value_tlv);
}

}  // namespace

std::string snmp_trap_encode(const std::string& community, int32_t request_id, uint32_t uptime_ticks,
                             const std::string& message, int32_t severity) {
  const std::string trap = SNMP_TRAP_OID;
  // SNMPv2 requires the uptime and then the trap's identity as the first two variables, so this
  // order matters.
  std::string binds = varbind(oid("1.3.6.1.2.1.1.3.0"), tlv(0x43, unsigned_int(uptime_ticks)));
  binds += varbind(oid("1.3.6.1.6.3.1.1.4.1.0"), tlv(0x06, oid(trap.c_str())));
  binds += varbind(oid((trap + ".1").c_str()), tlv(0x04, message));
  binds += varbind(oid((trap + ".2").c_str()), tlv(0x02, integer(severity)));
  const std::string pdu =
      tlv(0xA7, tlv(0x02, integer(request_id)) + tlv(0x02, integer(0)) + tlv(0x02, integer(0)) + tlv(0x30, binds));
  return tlv(0x30, tlv(0x02, integer(1)) + tlv(0x04, community) + pdu);
}

int snmp_trap_send(const std::string& manager, const std::string& community, const std::string& message,
                   int32_t severity) {
  std::string host = manager, port = "162";
  const std::size_t colon = manager.rfind(':');
  // Splits only at a lone colon, as in manager:1162. Several colons mean an IPv6 address, which
  // stays whole and keeps port 162.
  if (colon != std::string::npos && manager.find(':') == colon) {
    host = manager.substr(0, colon);
    port = manager.substr(colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return 1;
  // Atomic, so concurrent senders get different request ids.
  static std::atomic<int32_t> next_id{1};
  static const auto start = std::chrono::steady_clock::now();
  // Hundredths of a second since the start fixed by the first call to get here: 2500 ms gives 250.
  // The 32-bit cast wraps after about 497 days.
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count() / 10;
  const std::string packet = snmp_trap_encode(community, next_id++, static_cast<uint32_t>(ticks), message, severity);
  int rc = 1;
  // Stops at the first address whose socket accepts the whole datagram. UDP brings no reply, so 0
  // does not show that the manager received it.
  for (addrinfo* a = found; a && rc; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s < 0) continue;
    if (::sendto(s, packet.data(), packet.size(), 0, a->ai_addr, a->ai_addrlen) == static_cast<ssize_t>(packet.size()))
      rc = 0;
    ::close(s);
  }
  freeaddrinfo(found);
  return rc;
}

}  // namespace plat
