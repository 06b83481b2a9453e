/* A stand-in for the remote-desktop engine in the remote-desktop benchmark:
 * "--kelvo-info" prints one report line, any other argument does nothing.
 * Started under the name "pkexec" (a link first on PATH) it stands in for the
 * authentication dialog instead: it sleeps BENCH_PKEXEC_SECONDS (default 2)
 * and ends, so the password calls stay open that long. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    const char* name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (strcmp(name, "pkexec") == 0) {
        const char* seconds = getenv("BENCH_PKEXEC_SECONDS");
        double wait = seconds ? atof(seconds) : 2.0;
        struct timespec span = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
        while (nanosleep(&span, &span) != 0) {
        }
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--kelvo-info") == 0) {
        fputs("{\"id\":\"123 456 789\",\"service\":true,\"version\":\"1.0\"}\n", stdout);
    }
    return 0;
}
