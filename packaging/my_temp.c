/* my_temp: processor temperatures of the control board, for the ZorJib
 * refresh loop. Prints the processor temperature in degrees Celsius on the
 * first line ("47.2") and the graphics temperature on the second, in the
 * form "temp=47.2'C" (the value in characters 6 to 9).
 *
 * Reads the kernel's thermal zones in name order: the first readable zone is
 * the processor; the second, when the board has one, the graphics part, else
 * the first again (on a Raspberry Pi both sit on the same die).
 *
 * usage: my_temp [THERMAL_DIR]     (default /sys/class/thermal)
 * Exit status: 0 when a temperature was printed, 1 when no zone was readable.
 *
 * A small compiled program: the refresh loop starts it every few seconds on
 * a slow board, where a shell and awk cost several process starts each time. */
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The first line of a zone's temp file as millidegrees; 0 when the file
 * cannot be read or its line is not an integer (digits, an optional sign). */
static int read_milli(const char* zone, long* milli) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/temp", zone) >= (int)sizeof path) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  buf[strcspn(buf, "\n")] = 0;
  if (buf[0] == 0 || strspn(buf, "0123456789-") != strlen(buf)) return 0;
  char* end = NULL;
  long v = strtol(buf, &end, 10);
  if (*end != 0) return 0;
  *milli = v;
  return 1;
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "/sys/class/thermal";
  char pattern[4096];
  if (snprintf(pattern, sizeof pattern, "%s/thermal_zone*", dir) >= (int)sizeof pattern) return 1;
  glob_t g;
  long temp[2];
  int found = 0;
  if (glob(pattern, 0, NULL, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && found < 2; ++i)
      if (read_milli(g.gl_pathv[i], &temp[found])) ++found;
    globfree(&g);
  }
  if (found == 0) return 1;
  if (found == 1) temp[1] = temp[0];
  printf("%.1f\n", temp[0] / 1000.0);
  printf("temp=%.1f'C\n", temp[1] / 1000.0);
  return fflush(stdout) == 0 ? 0 : 1;
}
