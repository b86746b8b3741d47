// The entry point: options, start-up, the prompt loop and shutdown.
#include "main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argument.h"
#include "qellib.h"
#include "qelmain.h"
#include "readline.h"

namespace {

// The option table holds the addresses of these settings, so their initial values are the defaults
// for options that are not given. Those starting at 1 are switched off by their option, the others
// are switched on.
int quit = 0;
int auto_number = 0;
int auto_run = 1;
int enable_argv = 1;
int no_system = 0;
int no_syscall = 0;
int no_network = 0;
int no_fixed = 0;
char* command_text = nullptr;

// Runs while the options are being read, before any module has started, so it can exit without the
// shutdown steps of SDL_main.
void print_help()
{
    std::fputs(
        "qel [-help|-h] [-version|-v] [-quit|-q] [-number|-n] [-no-run|-nr] [-no-argv|-na] [-no-system|-ns] "
        "[-no-syscall|-nc] [-no-network|-nn] [-no-fixed|-nf] [-e <command>] [<filename>|-|{--|stdin}] "
        "[<arguments>...]\n"
        "\t-help,-h\tOutput help message.\n"
        "\t-version,-v\tOutput version.\n"
        "\t-quit,-q\tAuto quit after execution of the input file.\n"
        "\t-number,-n\tAuto numbering mode of the input file.\n"
        "\t-no-run,-nr\tDisable auto execution of the input file.\n"
        "\t-no-argv,-na\tNot give ARGV[] for arguments.\n"
        "\t-no-system,-ns\tDisable system functions.\n"
        "\t-no-syscall,-nc\tDisable SYSCALL() function.\n"
        "\t-no-network,-nn\tDisable network functions.\n"
        "\t-no-fixed,-nf\tDisable one time only calculation of the fixed value.\n"
        "\t-e <command>\tExecute the command.\n"
        "\t-\t\tThe file name not to read.\n"
        "\t--,stdin\tInput the commands from standard input.\n"
        "Examples:\n"
        "\t$ qel sample.qel arg0 arg1 arg2\n"
        "\t$ echo \"abc\" | qel -e 'S=FGETS(0);FPUTS(0,S)'\n",
        stdout);
    std::exit(0);
}

void print_version()
{
    std::fputs("20260317a\n", stdout);
    std::exit(0);
}

// Lets function addresses share the table's one pointer field with flags and strings; the address
// must be cast back to this exact function type before it is called.
void* function_value(void (*function)())
{
    return reinterpret_cast<void*>(function);
}

// The type in each row says how its pointer is to be used, so the two must agree. The null name
// ends the table. The words -, -- and stdin are not options here; SDL_main handles them as file
// names.
const argument_t options[] = {
    {"-help", ARGUMENT_TYPE_FUNCTION, function_value(print_help)},
    {"-h", ARGUMENT_TYPE_FUNCTION, function_value(print_help)},
    {"-version", ARGUMENT_TYPE_FUNCTION, function_value(print_version)},
    {"-v", ARGUMENT_TYPE_FUNCTION, function_value(print_version)},
    {"-quit", ARGUMENT_TYPE_FLAG_ON, &quit},
    {"-q", ARGUMENT_TYPE_FLAG_ON, &quit},
    {"-number", ARGUMENT_TYPE_FLAG_ON, &auto_number},
    {"-n", ARGUMENT_TYPE_FLAG_ON, &auto_number},
    {"-no-run", ARGUMENT_TYPE_FLAG_OFF, &auto_run},
    {"-nr", ARGUMENT_TYPE_FLAG_OFF, &auto_run},
    {"-no-argv", ARGUMENT_TYPE_FLAG_OFF, &enable_argv},
    {"-na", ARGUMENT_TYPE_FLAG_OFF, &enable_argv},
    {"-no-system", ARGUMENT_TYPE_FLAG_ON, &no_system},
    {"-ns", ARGUMENT_TYPE_FLAG_ON, &no_system},
    {"-no-syscall", ARGUMENT_TYPE_FLAG_ON, &no_syscall},
    {"-nc", ARGUMENT_TYPE_FLAG_ON, &no_syscall},
    {"-no-network", ARGUMENT_TYPE_FLAG_ON, &no_network},
    {"-nn", ARGUMENT_TYPE_FLAG_ON, &no_network},
    {"-no-fixed", ARGUMENT_TYPE_FLAG_ON, &no_fixed},
    {"-nf", ARGUMENT_TYPE_FLAG_ON, &no_fixed},
    {"-e", ARGUMENT_TYPE_STRING, &command_text},
    {nullptr, ARGUMENT_TYPE_NONE, nullptr},
};

}  // namespace

int SDL_main(int argc, char** argv)
{
    // The program path is not an argument of the script.
    if (argc > 0) {
        --argc;
        ++argv;
    }
    // argc is updated through its address but argv is passed by value, so what remains is expected
    // at the front of argv, starting with the file name.
    argument_read(&argc, argv, options, ARGUMENT_FLAG_STOP_AT_OTHER);
    // The restrictions are set before qel_init and qel_main, so they are in force before the first
    // statement of a script runs.
    if (no_system)
        qel_nosystem_set();
    if (no_syscall)
        qel_nosyscall_set();
    if (no_network)
        qel_nonetwork_set();
    if (no_fixed)
        qel_nofixed_set();
    // The name is not removed from argc and argv, so qel_main receives it as element 0, ahead of
    // the script's own arguments.
    const char* filename = argc > 0 ? argv[0] : nullptr;

    qel_sigint_install();
    // Whatever ends the process, a signal or a crash, gives the terminal back first.
    qel_signals_install();
    // Only a negative result is an error here and in the calls below.
    if (const int rc = qel_readline_init(); rc < 0)
        qel_error_exit(__FILE__, __LINE__, rc, "(EXIT)");
    if (const int rc = qel_init(stdin, stdout); rc < 0)
        qel_error_exit(__FILE__, __LINE__, rc, "(EXIT)");
    // A single - opens nothing but still fills the file name's place, so in "qel - a b" the words
    // a and b remain arguments.
    if (filename != nullptr && std::strcmp(filename, "-") != 0) {
        // A file that is really called stdin has to be given with a path, such as ./stdin.
        if (std::strcmp(filename, "--") == 0 || std::strcmp(filename, "stdin") == 0) {
            if (const int rc = qel_file_stdin(); rc < 0)
                qel_error_exit(__FILE__, __LINE__, rc, "(stdin)");
        } else if (const int rc = qel_file_open(filename); rc < 0) {
            qel_error_exit(__FILE__, __LINE__, rc, filename);
        }
    }
    // The test is on standard input alone: with piped input the setting stays off even when the
    // output is a terminal.
    if (isatty(STDIN_FILENO))
        qel_tty_set();
    // Done after the file name was taken, so the file is still opened and just the arguments are
    // hidden.
    if (!enable_argv)
        argc = 0;
    // The result is held until the modules have stopped and the signal handlers are restored; an
    // error from qel_done takes precedence over it.
    const int result = qel_main(argc, argv, quit, auto_run, auto_number, command_text);
    if (const int rc = qel_done(); rc < 0)
        qel_error_exit(__FILE__, __LINE__, rc, "(EXIT)");
    qel_sigint_restore();
    qel_signals_restore();
    // Output that never reached the standard output (a full disk, a closed descriptor) makes the run a
    // failure; the message goes where it can still be seen.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // The message text serves as the format string, with the stream's name as its argument.
        // The exit status becomes 1 whatever the script's own result was.
        std::fprintf(stderr, qel_error_message(QEL_ERRCODE_FILE_WRITE_ERROR), "(stdout)");
        return 1;
    }
    return result;
}

int main(int argc, char** argv)
{
    return SDL_main(argc, argv);
}
