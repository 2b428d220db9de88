#include "platform/signals.h"

#include <csignal>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

namespace korvel {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void set_disposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

bool started_ignored(int sig) {
    struct sigaction old {};
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

[[noreturn]] void wait_for_end_request(sigset_t set) {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    end_children_for_exit();
    // Ended by the signal itself, so that whoever started the program sees
    // the usual status of that signal.
    set_disposition(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void ignore_broken_pipes() { set_disposition(SIGPIPE, SIG_IGN); }

void end_children_when_told_to_end() {
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (const int sig : kEndSignals) {
        // nohup's SIGHUP, a background job's SIGINT: left as they were given.
        if (started_ignored(sig)) continue;
        sigaddset(&set, sig);
        any = true;
    }
    if (!any) return;
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] { wait_for_end_request(set); }).detach();
    } catch (const std::system_error&) {
        // No thread to wait for them: the signals end the program directly.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace korvel
