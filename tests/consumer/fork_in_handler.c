/*
 * A program of one thread, linked with libkelmapi, that writes no debug
 * line: it forks in a loop while a timer's signal handler forks too, so that
 * handlers run while the thread is inside fork(), between the library's fork
 * handlers.  Nothing may hang.  The forking runs in a child, which the
 * program waits for, and kills when it is late.
 *   fork_in_handler [seconds [timer period in microseconds]]
 * (default 2 s at 1000 us).  Exit 0 when the forking ran its time and ended,
 * 1 when it hung.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "kelmapi.h"

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void fork_and_leave(int sig) {
    (void)sig;
    const int saved = errno;
    if (fork() == 0) _exit(0);
    errno = saved;
}

static void storm(double seconds, long period_us) {
    signal(SIGCHLD, SIG_IGN); /* children are reaped without a wait */
    struct sigaction sa = {0};
    sa.sa_handler = fork_and_leave;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, NULL);
    const struct itimerval every = {{0, period_us}, {0, period_us}};
    setitimer(ITIMER_REAL, &every, NULL);
    const double end = now_s() + seconds;
    while (now_s() < end) {
        if (fork() == 0) _exit(0);
    }
    _exit(0);
}

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 2;
    const long period_us = argc > 2 ? atol(argv[2]) : 1000;
    if (seconds <= 0 || period_us <= 0 || period_us >= 1000000) {
        fprintf(stderr, "usage: %s [seconds [timer period in microseconds, below 1000000]]\n",
                argv[0]);
        return 2;
    }
    /* A call into the library, so that it is linked whatever the linker's
     * defaults; it writes no line. */
    char text[KELM_SYSTEM_ID_TEXT_LEN];
    const kelm_system_id id = {{0}};
    if (kelm_system_id_to_string(text, &id) != 15) return 2;

    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) storm(seconds, period_us);
    const double give_up = now_s() + seconds + 30;
    int status = 0;
    pid_t done;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && now_s() < give_up) {
        const struct timespec tick = {0, 10 * 1000 * 1000};
        nanosleep(&tick, NULL);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        fprintf(stderr, "the forking process hung (killed %.0f s after it started)\n",
                seconds + 30);
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the forking process ended with status %d\n", status);
        return 1;
    }
    printf("forked for %.1f s under a %ld us timer, no hang\n", seconds, period_us);
    return 0;
}
