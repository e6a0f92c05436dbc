// Velmora: answers the go command's remote import path discovery for
// vanity import paths. Start-up, serving, and the orderly stop on SIGINT
// or SIGTERM.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/velmora/build-info.hpp"
#include "conf/start-up-messages.hpp"
#include "conf/start-up.hpp"
#include "platform/duration/format-duration.hpp"
#include "platform/fsutil/mkdir-all.hpp"
#include "platform/linelog/line-log.hpp"
#include "platform/log/logger.hpp"
#include "platform/systemd/listen-fds.hpp"
#include "web/web.hpp"

namespace {

using steadyClock = std::chrono::steady_clock;

// The signal queue holds one signal; deliveries never block, and a signal
// that finds the queue full is dropped.
int signalPipe[2] = {-1, -1};
std::atomic<bool> signalQueued{false};

void onSignal(int) {
    const int saved = errno;
    bool expected = false;
    if (signalQueued.compare_exchange_strong(expected, true)) {
        const char byte = 1;
        (void)!write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

void subscribeSignals() {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
        logging::Fatalln({"[Main] Cannot create the signal queue:", std::strerror(errno)});
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The access log a file destination reopens on SIGUSR1, as log rotation
// asks; only such a log makes the signal handled at all.
linelog::LineLog* reopenedLog = nullptr;

void onReopenSignal(int) {
    const int saved = errno;
    reopenedLog->RequestReopen();
    errno = saved;
}

void subscribeReopen(linelog::LineLog* log) {
    if (log == nullptr || !log->IsFile()) {
        return;
    }
    reopenedLog = log;
    struct sigaction sa {};
    sa.sa_handler = onReopenSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}

void waitForSignal() {
    char byte;
    while (read(signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

// A server holding thousands of idle keep-alive connections needs more
// descriptors than the usual soft limit of 1024.
void raiseOpenFileLimit() {
    struct rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &lim);
    }
}

std::string took(steadyClock::time_point since) {
    return duration::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(steadyClock::now() - since));
}

// stopServing ends serving at once, or with a grace (listen.shutdownGrace)
// for the requests in progress, saying what the grace cut short.
void stopServing(web::WebServer& server, std::chrono::nanoseconds grace) {
    if (grace <= std::chrono::nanoseconds::zero()) {
        server.Close();
        return;
    }
    const std::string forAtMost = duration::FormatDuration(grace);
    logging::Printf("[Main] Letting the requests in progress finish, for at most %s...\n", {forAtMost});
    const size_t cut = server.Shutdown(grace);
    if (cut != 0) {
        logging::Printf("[Main] The grace of %s ran out: closed %s connection(s) with a request unanswered\n",
                        {forAtMost, std::to_string(cut)});
    }
}

void shutdownTask(web::WebServer& server, std::chrono::nanoseconds grace, std::latch& waitCounter) {
    waitForSignal();
    (void)!write(STDOUT_FILENO, "\n", 1);
    logging::Printf("[Main] Attempting safe shutdown\n", {});
    const auto shutdownStart = steadyClock::now();
    logging::Printf("[Main] Shutting down HTTP server...\n", {});
    stopServing(server, grace);
    logging::Printf("[Main] Signalling program exit...\n", {});
    logging::Printf("[Main] Took '%s' to fully shutdown modules\n", {took(shutdownStart)});
    waitCounter.count_down();
}

// usage is all the server says about itself: it takes no options, and
// every other argument is ignored.
constexpr std::string_view usage =
    "usage: velmora [--help | --version]\n"
    "\n"
    "Answers the go command's remote import path discovery for vanity import\n"
    "paths. It runs in the foreground and logs to standard error.\n"
    "\n"
    "It reads .env in the working directory (required, may be empty), then\n"
    "DIR_DATA (the data directory, created when missing; default .data in the\n"
    "working directory) and CONFIG_FILE (default config.yml, relative to\n"
    "DIR_DATA), from the environment or from .env. The configuration is read\n"
    "once: restart the server after a change. velmora-check tells whether it\n"
    "would start with the configuration found there.\n"
    "\n"
    "Started by systemd with sockets (socket activation: LISTEN_FDS), it\n"
    "serves on those and binds nothing itself.\n"
    "\n"
    "SIGINT or SIGTERM stops it in order (exit status 0), at once or, with\n"
    "listen.shutdownGrace set, once the requests in progress are answered;\n"
    "1 follows a fatal message, 2 a data directory that cannot be created.\n";

void writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// stopStartUp ends the process as each failed step of start-up requires.
[[noreturn]] void stopStartUp(const conf::StartUpStop& stop) {
    switch (stop.At) {
        case conf::StartUpStep::EnvFile:
            logging::Fatalln({conf::EnvFileFailure});
        case conf::StartUpStep::DataDirectory: {
            // Not a log line: the one failure that ends with status 2.
            const std::string line = stop.Why.Message + "\n";
            (void)!write(STDERR_FILENO, line.data(), line.size());
            _exit(2);
        }
        case conf::StartUpStep::OpenConfig:
            logging::Fatalln({conf::OpenFailure});
        case conf::StartUpStep::ReadConfig:
        case conf::StartUpStep::ParseConfig:
            logging::Fatalln({conf::ParseFailure, stop.Why.Message});
    }
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--help") {
        writeOut(usage);
        return 0;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--version") {
        writeOut(VersionText("Velmora"));
        return 0;
    }
    logging::Printf("[Main] Starting up Velmora #%s (%s)\n", {buildVersion, buildDate});
    const auto startMoment = steadyClock::now();
    std::latch waitCounter(1);

    conf::Settings settings = conf::StartUp([](const std::string& dir) { return fsutil::MkdirAll(dir, 0777); });
    if (settings.WorkingDirFailure) {
        logging::Println({settings.WorkingDirFailure->Message});
    }
    if (settings.Stop) {
        stopStartUp(*settings.Stop);
    }
    const conf::ConfigYaml& config = settings.Config;

    raiseOpenFileLimit();
    Result<std::vector<int>> inherited = systemd::ListenFds();
    if (!inherited) {
        logging::Fatalf("%s: %s\n", {conf::HostingFailure, inherited.error().Message});
    }
    if (inherited->empty()) {
        logging::Printf("[Main] Starting up HTTP server on %s...\n", {config.Listen.Web});
    } else {
        logging::Printf("[Main] Starting up HTTP server on %s socket(s) from systemd, not on %s...\n",
                        {std::to_string(inherited->size()), config.Listen.Web});
    }
    std::unique_ptr<web::WebServer> server = web::New(config.Listen, config.Zones, {},
                                                      web::Watching{
                                                          .Metrics = config.Metrics,
                                                          .Version = buildRelease,
                                                          .Revision = buildRevision,
                                                          .Inherited = std::move(*inherited),
                                                      });
    // The server holds its own copy of what it needs of the zones, so the
    // decoded records and the file's text go, and the heap that start-up
    // used goes back to the system: with many listed modules, most of it.
    std::vector<conf::ZoneYaml>().swap(settings.Config.Zones);
    std::string().swap(settings.ConfigText);
    malloc_trim(0);

    subscribeSignals();
    subscribeReopen(server->AccessLog());
    logging::Printf("[Main] Took '%s' to fully initialize modules\n", {took(startMoment)});

    std::thread(shutdownTask, std::ref(*server), config.Listen.ShutdownGrace, std::ref(waitCounter)).detach();
    // The signals go to the other threads: a handler run on this one could
    // be held back until the wait below ends, by a runtime (a sanitizer's,
    // say) that defers handlers during blocking calls it does not know.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    waitCounter.wait();

    logging::Println({"[Main] Goodbye"});
    // Other threads are not waited for; ending here also skips destructors
    // that would race with them.
    _exit(0);
}
