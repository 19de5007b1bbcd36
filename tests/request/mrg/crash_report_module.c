/* A crash-report module for the server job, built beside the engine: it
   records the tag and the signal it was called for in "crash_report.txt"
   of the crash folder. */
#include <signal.h>
#include <stdio.h>

int QNRecordExceptionInfo(void* info, const char* tag, const char* dir) {
  char path[4096];
  snprintf(path, sizeof path, "%scrash_report.txt", dir);
  FILE* f = fopen(path, "w");
  if (!f) return 0;
  const siginfo_t* si = (const siginfo_t*)info;
  fprintf(f, "%s %d\n", tag, si ? si->si_signo : 0);
  fclose(f);
  return 1;
}
