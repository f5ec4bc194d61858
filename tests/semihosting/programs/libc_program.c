// A test program on the C library's semihosting run-time, as a user's
// on-target test would be: its arguments, host files through stdio, both
// console streams, and its exit status.
//
//   libc_program copy SRC DST STATUS   SRC to DST upper-cased, then exit(STATUS)
//   libc_program open PATH...          which of the PATHs open for reading
//
// newlib's start-up takes the command line's first word as the program's
// name; picolibc's passes every word as an argument, after a name of its own.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int copy(const char* from, const char* to) {
  FILE* in = fopen(from, "r");
  if (!in) {
    printf("cannot open %s (errno %d)\n", from, errno);
    return -1;
  }
  FILE* out = fopen(to, "w");
  if (!out) {
    printf("cannot create %s (errno %d)\n", to, errno);
    fclose(in);
    return -1;
  }
  long n = 0;
  for (int c; (c = fgetc(in)) != EOF; ++n) fputc(toupper(c), out);
  fclose(in);
  return fclose(out) == 0 ? (int)n : -1;
}

int main(int argc, char** argv) {
  printf("argc %d\n", argc);
  for (int i = 1; i < argc; ++i) printf("argv[%d] %s\n", i, argv[i]);
#ifdef __PICOLIBC__
  const int n = 2;  // the command's word
#else
  const int n = 1;
#endif
  if (argc == n + 4 && strcmp(argv[n], "copy") == 0) {
    printf("copied %d bytes\n", copy(argv[n + 1], argv[n + 2]));
    fprintf(stderr, "exiting with %s\n", argv[n + 3]);
    exit(atoi(argv[n + 3]));
  }
  if (argc >= n + 2 && strcmp(argv[n], "open") == 0) {
    for (int i = n + 1; i < argc; ++i) {
      FILE* f = fopen(argv[i], "r");
      printf("%s: %s\n", argv[i], f ? "opened" : "not opened");
      if (f) fclose(f);
    }
    return 0;
  }
  fprintf(stderr, "usage: copy SRC DST STATUS | open PATH...\n");
  return 2;
}
