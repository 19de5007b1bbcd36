// The HTTP, certificate and SNMP built-ins' entries for other layers.
#pragma once

#include <string>

class EXP_CTX;

// Checks a client certificate file and adds it to the context's store;
// a failure shows its system message (1656 to 1660). 1 added, else 0.
int client_cert_add(EXP_CTX& ctx, const char* file, const char* password);

// Start-up: the "SSLCACertificates" setting, a list of PEM files separated
// by ";" or ",", becomes the authorities HTTPS trusts besides the system's.
// The files that could not be read or held no certificate are named in the
// returned message (system messages 1661 and 1662), which is also logged;
// empty when all were taken.
std::string ca_certs_load(const char* setting);

// The settings of QUARN_ENV that name the SNMP manager ("host" or
// "host:port", port 162 by default) and its community ("public" when not
// set).
inline constexpr const char* SNMP_MANAGER_KEY = "SNMPManager";
inline constexpr const char* SNMP_COMMUNITY_KEY = "SNMPCommunity";
inline constexpr const char* SNMP_SEVERITY_RANGE_TEXT = "Quarn SNMP severity is out of range";

// The QUARN_ENV setting that bounds an HTTP reply, in bytes (64 MiB when
// not set or not a positive number; at most what one BLOB holds). A longer
// reply fails the call: empty result, no header, the reason in the log.
inline constexpr const char* HTTP_REPLY_LIMIT_KEY = "HTTPReplyLimit";
