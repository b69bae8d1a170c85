/* Can this machine run 32-bit x86 code? A WoW64 Wine runs a 32-bit Windows program inside a
 * 64-bit process by far-calling into the kernel's 32-bit user code segment (selector 0x23). Some
 * kernels and virtual machines leave that segment out (IA32 emulation off): the far call then
 * faults and no 32-bit program can start, whatever Wine does. Exits 0 when 32-bit code ran and
 * returned, 1 with the fault's description when it did not.
 * Build and run: gcc -O0 -no-pie -o ia32-probe ia32-probe.c && ./ia32-probe */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

/* Below 4 GB: 32-bit code sees only the low half of the stack pointer and the return address. */
#define CODE_AT 0x10000000UL
#define STACK_AT 0x20000000UL
#define STACK_SIZE 65536UL

unsigned long saved_rsp;
struct __attribute__((packed)) FarPointer
{
    unsigned int offset;
    unsigned short selector;
} target = {CODE_AT, 0x23};

static void onFault(int signo, siginfo_t* info, void* context)
{
    const ucontext_t* uc = context;
    (void)info;
    char text[160];
    int n = snprintf(text, sizeof text,
                     "32-bit code cannot run here: signal %d, trap %lld, error code 0x%llx (the kernel's "
                     "32-bit code segment 0x23 is not usable)\n",
                     signo, (long long)uc->uc_mcontext.gregs[REG_TRAPNO],
                     (unsigned long long)uc->uc_mcontext.gregs[REG_ERR]);
    if (n > 0)
        (void)!write(STDOUT_FILENO, text, (size_t)n);
    _exit(1);
}

int main(void)
{
    static unsigned char altStack[65536];
    stack_t alt = {.ss_sp = altStack, .ss_size = sizeof altStack};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaltstack(&alt, NULL) != 0 || sigaction(SIGSEGV, &action, NULL) != 0 || sigaction(SIGBUS, &action, NULL) != 0)
        return 2;
    unsigned char* code = mmap((void*)CODE_AT, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    void* stack = mmap((void*)STACK_AT, STACK_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (code == MAP_FAILED || stack == MAP_FAILED)
        return 2;
    static const unsigned char program[] = {0xb8, 42, 0, 0, 0, /* mov eax, 42 */ 0xcb /* retf */};
    memcpy(code, program, sizeof program);
    int result = 0;
    __asm__ volatile("mov %%rsp, saved_rsp(%%rip)\n\t"
                     "mov %1, %%rsp\n\t"
                     "lcall *target(%%rip)\n\t"
                     "mov saved_rsp(%%rip), %%rsp\n\t"
                     : "=a"(result)
                     : "i"(STACK_AT + STACK_SIZE - 16)
                     : "memory");
    if (result != 42)
        return 1;
    puts("32-bit code runs here");
    return 0;
}
