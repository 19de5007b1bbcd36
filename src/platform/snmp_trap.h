// SNMPv2c notifications (SNMPv2-Trap-PDU) over UDP.
//
// The trap carries sysUpTime.0, snmpTrapOID.0 = SNMP_TRAP_OID and two
// variables under it: .1 the message (OCTET STRING) and .2 the severity
// (INTEGER).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The engine's notification and its variables (under a private enterprise
// arc).
inline constexpr const char* SNMP_TRAP_OID = "1.3.6.1.4.1.55555.1.1";

// The encoded message (BER) of one trap.
std::string snmp_trap_encode(const std::string& community, int32_t request_id, uint32_t uptime_ticks,
                             const std::string& message, int32_t severity);

// Sends one trap to "host" or "host:port" (port 162 by default): 0 sent,
// 1 the manager's address does not resolve or the send failed.
int snmp_trap_send(const std::string& manager, const std::string& community, const std::string& message,
                   int32_t severity);

}  // namespace plat
