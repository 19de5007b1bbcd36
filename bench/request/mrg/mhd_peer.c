/* The plain peer of the request bench: a libmicrohttpd server in the
 * engine's threading mode (a thread per connection) that reads each
 * request's body and answers every request with the same status, headers
 * and body, taken from a reply the engine sent.
 *
 *   mhd_peer PORT HEADERS BODY
 *
 * HEADERS holds "Name: value" lines (CR LF or LF), BODY the body's bytes.
 * It serves on 127.0.0.1 until it gets SIGTERM or SIGINT. */
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* g_body;
static size_t g_body_size;
static char g_names[64][128], g_values[64][512];
static int g_headers;
static volatile sig_atomic_t g_stop;

static char* slurp(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 4096, n = 0, got;
  char* b = malloc(cap + 1);
  while (b && (got = fread(b + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) {
      char* more = realloc(b, (cap *= 2) + 1);
      if (!more) free(b);
      b = more;
    }
  }
  fclose(f);
  if (b) b[n] = '\0';  /* the headers are read as text */
  *size = n;
  return b;
}

static enum MHD_Result handle(void* cls, struct MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* upload, size_t* upload_size, void** state) {
  (void)cls, (void)url, (void)method, (void)version, (void)upload;
  if (!*state) {
    *state = c;  /* the headers came; the body follows */
    return MHD_YES;
  }
  if (*upload_size) {
    *upload_size = 0;  /* the body is read and dropped */
    return MHD_YES;
  }
  struct MHD_Response* r = MHD_create_response_from_buffer(g_body_size, g_body, MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  for (int i = 0; i < g_headers; ++i) MHD_add_response_header(r, g_names[i], g_values[i]);
  const enum MHD_Result rc = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return rc;
}

static void on_signal(int sig) {
  (void)sig;
  g_stop = 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: mhd_peer PORT HEADERS BODY\n");
    return 2;
  }
  size_t size = 0;
  char* headers = slurp(argv[2], &size);
  g_body = slurp(argv[3], &g_body_size);
  if (!headers || !g_body) {
    fprintf(stderr, "mhd_peer: cannot read the reply files\n");
    return 2;
  }
  for (char* line = strtok(headers, "\r\n"); line && g_headers < 64; line = strtok(NULL, "\r\n")) {
    char* colon = strchr(line, ':');
    if (!colon) continue;
    *colon = '\0';
    const char* value = colon + 1;
    while (*value == ' ') ++value;
    /* The transport writes these itself. */
    if (strcasecmp(line, "Content-Length") == 0 || strcasecmp(line, "Date") == 0) continue;
    snprintf(g_names[g_headers], sizeof g_names[0], "%s", line);
    snprintf(g_values[g_headers], sizeof g_values[0], "%s", value);
    ++g_headers;
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct MHD_Daemon* d =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, NULL, NULL, &handle, NULL,
                       MHD_OPTION_SOCK_ADDR, (struct sockaddr*)&a, MHD_OPTION_CONNECTION_TIMEOUT, 60u,
                       MHD_OPTION_CONNECTION_LIMIT, 256u, MHD_OPTION_END);
  if (!d) {
    fprintf(stderr, "mhd_peer: cannot listen on 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  while (!g_stop) pause();
  MHD_stop_daemon(d);
  free(headers);
  free(g_body);
  return 0;
}
