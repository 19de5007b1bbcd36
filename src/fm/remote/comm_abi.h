// The interface of the communication gateway modules: the entry record a
// module returns from comm_info_get, its function table and the result
// codes the engine relies on.
//
// A module exports `extern "C" COMM_ENTRY* comm_info_get()`. The record
// belongs to the module; the engine writes only the fields marked engine.
// Messages pass as the bytes of one buffer whose first little-endian int32
// is the message length (header included); before a receive the engine puts
// the buffer's capacity there.
#pragma once

#include <cstdint>

inline constexpr int32_t COMM_NO_GATEWAY = 4001;   // the communication type has no gateway
inline constexpr int32_t COMM_CONNECT_FAILED = 4002;
inline constexpr int32_t COMM_LINK_ERROR = 4005;   // a lost link that cannot be re-established
inline constexpr int32_t COMM_TOO_SMALL = 4006;    // receive: the first word holds the length needed
inline constexpr int32_t COMM_LINK_LOST = 4009;    // the connection was lost

struct COMM_OPS {
  // 0 = ready.
  int32_t (*init)();
  void (*terminate)();
  // Opens a connection to the server address; 0 and *handle written.
  int32_t (*connect)(const char* address, int32_t* handle, const char* user, const char* password,
                     int16_t option);
  void* reserved3;
  void* reserved4;
  void (*disconnect)(int32_t handle);
  // Sends the message of the buffer; 0 = sent.
  int32_t (*send)(int32_t handle, uint8_t* message, int32_t wait);
  // Receives a reply into the buffer, whose first word holds its capacity;
  // 0, or COMM_TOO_SMALL with the length needed in the first word (the
  // reply stays pending for the next call).
  int32_t (*receive)(int32_t handle, uint8_t* message, int32_t wait);
};

struct COMM_ENTRY {
  int32_t use_count;    // engine
  int32_t initialised;  // engine
  const char* name;
  const char* version;
  COMM_OPS* ops;
  int32_t wait_time;    // engine in server mode 'S' around each receive
  const char* text;     // engine while the table exists
};

using COMM_INFO_GET_FN = COMM_ENTRY* (*)();
