// Loaded into the release program by scripts/first-run-order (LD_PRELOAD). At start it takes every right from the
// program's code and read-only data, so the first touch of each page faults; the handler gives the page back and
// writes its offset ("x" and the offset for code, the offset alone for data) to $FIRST_TOUCH_OUT.<pid>, in the
// order the pages were first touched. For a profiling run only: a system call handed a pointer into a page not yet
// touched fails (EFAULT) instead of faulting.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned long data_lo, data_hi, code_lo, code_hi;
static int out = -1;
static struct sigaction previous;

static void record(char kind, unsigned long offset) {
    char text[24];
    char digits[20];
    int n = 0, k = 0;
    if (kind) text[n++] = kind;
    do {
        digits[k++] = "0123456789abcdef"[offset & 15];
        offset >>= 4;
    } while (offset);
    while (k) text[n++] = digits[--k];
    text[n++] = '\n';
    (void)!write(out, text, (size_t)n);
}

static void on_fault(int sig, siginfo_t *info, void *context) {
    (void)context;
    const unsigned long address = (unsigned long)info->si_addr;
    const unsigned long page = address & ~4095UL;
    if (address >= code_lo && address < code_hi) {
        mprotect((void *)page, 4096, PROT_READ | PROT_EXEC);
        record('x', page - code_lo);
        return;
    }
    if (address >= data_lo && address < data_hi) {
        mprotect((void *)page, 4096, PROT_READ);
        record(0, page - data_lo);
        return;
    }
    sigaction(SIGSEGV, &previous, NULL);
    raise(sig);
}

__attribute__((constructor)) static void start(void) {
    const char *prefix = getenv("FIRST_TOUCH_OUT");
    if (!prefix) return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0) return;
    exe[n] = 0;
    if (!strstr(exe, "vellumtide-desktop")) return;  // the bench and the reference window run untouched
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[8192];
    while (fgets(line, sizeof line, maps)) {
        unsigned long lo, hi, offset;
        char rights[8];
        if (sscanf(line, "%lx-%lx %7s %lx", &lo, &hi, rights, &offset) != 4 || !strstr(line, exe)) continue;
        if (rights[2] == 'x') {
            code_lo = lo;
            code_hi = hi;
        } else if (offset == 0) {
            data_lo = lo;
            data_hi = hi;
        }
    }
    fclose(maps);
    if (!code_lo || !data_lo) return;
    char path[4200];
    snprintf(path, sizeof path, "%s.%d", prefix, (int)getpid());
    out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, &previous);
    mprotect((void *)data_lo, data_hi - data_lo, PROT_NONE);
    mprotect((void *)code_lo, code_hi - code_lo, PROT_NONE);
}
