// Loaded into the instrumented program by scripts/first-run-order (LD_PRELOAD). GCC's -finstrument-functions calls
// __cyg_profile_func_enter at the entry of every function; this records each of the program's functions the first time
// it runs, with its rank, and writes the table to $FIRST_RUN_OUT.<pid> every 200 ms and at exit.
#define _GNU_SOURCE
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SLOTS (1u << 20)
static _Atomic uintptr_t keys[SLOTS];
static _Atomic unsigned ranks[SLOTS];
static atomic_uint next_rank;
static uintptr_t base;
static char out[512];

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *fn, void *site) {
    (void)site;
    uintptr_t k = (uintptr_t)fn;
    unsigned h = (unsigned)((k * 0x9E3779B97F4A7C15ull) >> 44) & (SLOTS - 1);
    for (;;) {
        uintptr_t cur = atomic_load_explicit(&keys[h], memory_order_relaxed);
        if (cur == k) return;
        if (cur == 0) {
            uintptr_t expected = 0;
            if (atomic_compare_exchange_strong(&keys[h], &expected, k)) {
                atomic_store(&ranks[h], atomic_fetch_add(&next_rank, 1) + 1);
                return;
            }
            if (expected == k) return;
        }
        h = (h + 1) & (SLOTS - 1);
    }
}
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *fn, void *site) { (void)fn; (void)site; }

__attribute__((no_instrument_function)) static int first_object(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size; (void)data;
    base = info->dlpi_addr;
    return 1;
}

// The writer thread and the exit each write through a temporary file of their own.
__attribute__((no_instrument_function)) static void dump_through(const char *suffix) {
    char tmp[600];
    snprintf(tmp, sizeof tmp, "%s.%s.tmp", out, suffix);
    FILE *f = fopen(tmp, "w");
    if (!f) return;
    for (unsigned i = 0; i < SLOTS; ++i) {
        uintptr_t k = atomic_load(&keys[i]);
        unsigned r = atomic_load(&ranks[i]);
        if (k && r) fprintf(f, "%lx %u\n", (unsigned long)(k - base), r);
    }
    fclose(f);
    rename(tmp, out);
}

__attribute__((no_instrument_function)) static void dump_at_exit(void) { dump_through("exit"); }

__attribute__((no_instrument_function)) static void *dumper(void *arg) {
    (void)arg;
    for (;;) {
        usleep(200000);
        dump_through("timer");
    }
    return NULL;
}

__attribute__((constructor, no_instrument_function)) static void start(void) {
    const char *o = getenv("FIRST_RUN_OUT");
    if (!o) return;
    char exe[256] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || !strstr(exe, "vellumtide-desktop")) return;
    dl_iterate_phdr(first_object, NULL);
    snprintf(out, sizeof out, "%s.%d", o, (int)getpid());
    pthread_t t;
    pthread_create(&t, NULL, dumper, NULL);
    pthread_detach(t);
    atexit(dump_at_exit);
}
