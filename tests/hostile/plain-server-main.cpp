// The HTTP server alone, built without sanitizers, for the one test that
// starves a server of descriptors: the sanitizers' own checks need
// descriptors and misreport sound objects without them. It serves
// 127.0.0.1 on the port in $PORT, answers every request with "hello",
// says "listening" on standard output once it does, and stops on SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/http/server.hpp"

int main() {
    const char* port = std::getenv("PORT");
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    http::Server server(http::ServerConfig{
        .Addr = std::string("127.0.0.1:") + (port != nullptr ? port : "0"),
        .Handler = [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("hello"); },
        .ReadTimeout = std::chrono::seconds(60),
        .WriteTimeout = std::chrono::seconds(60),
        .Listening =
            [](uint16_t) {
                std::puts("listening");
                std::fflush(stdout);
            },
    });
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop, &sig);
        server.Close();
    });
    const Result<void> served = server.ListenAndServe();
    if (!served) {
        std::fprintf(stderr, "%s\n", served.error().Message.c_str());
        std::_Exit(1);
    }
    stopper.join();
    return 0;
}
