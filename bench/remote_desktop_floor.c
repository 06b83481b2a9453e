/* The remote-desktop benchmark's same-run floor: the stand-in engine started
 * with posix_spawn ("--kelvo-info", APPDIR set as the shell sets it), its
 * output read to the end, and waited for, in a bare loop. Prints
 * {"runs": N, "p50": ms, "p99": ms, "bytes": last output size}.
 *     remote_desktop_floor ENGINE [RUNS] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Our environment with APPDIR added, as the shell starts the engine. */
static char** engine_environment(const char* engine) {
    size_t count = 0;
    while (environ[count]) count++;
    char** env = calloc(count + 2, sizeof *env);
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        if (strncmp(environ[i], "APPDIR=", 7) != 0) env[used++] = environ[i];
    }
    const char* slash = strrchr(engine, '/');
    size_t folder = slash ? (size_t)(slash - engine) : 0;
    char* appdir = malloc(folder + 8);
    memcpy(appdir, "APPDIR=", 7);
    memcpy(appdir + 7, engine, folder);
    appdir[7 + folder] = '\0';
    env[used++] = appdir;
    return env;
}

static long run_once(const char* engine, char** env) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {(char*)engine, "--kelvo-info", NULL};
    pid_t pid;
    if (posix_spawn(&pid, engine, &actions, NULL, argv, env) != 0) exit(3);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[16384];
    long total = 0;
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) total += n;
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    return total;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: remote_desktop_floor ENGINE [RUNS]\n", stderr);
        return 1;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 300;
    char** env = engine_environment(argv[1]);
    for (int i = 0; i < 20; i++) run_once(argv[1], env);
    double* times = calloc((size_t)runs, sizeof *times);
    long bytes = 0;
    for (int i = 0; i < runs; i++) {
        double start = now_ms();
        bytes = run_once(argv[1], env);
        times[i] = now_ms() - start;
    }
    qsort(times, (size_t)runs, sizeof *times, by_value);
    printf("{\"runs\": %d, \"p50\": %.4f, \"p99\": %.4f, \"bytes\": %ld}\n", runs, times[runs / 2],
           times[(int)(runs * 0.99)], bytes);
    return 0;
}
