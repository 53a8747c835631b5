// Real child processes for tests across processes: a function run in a
// forked child, with a channel to the parent and the child's exit code.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace veskar::testkit {

// A forked child that runs Body and exits with Body's result (101 when Body
// throws). Parent and child talk over a socket pair: each side sends and
// receives whole values. A side whose other side is gone gets a failed
// receive (no signal for a failed send). The object closes its end of the
// channel and then waits for the child when it goes.
class TChildProcess {
public:
    using TBody = std::function<int(TChildProcess& Channel)>;
    static constexpr int BodyRaised = 101;

    explicit TChildProcess(const TBody& Body) {
        int Ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(Ends[0]);
            FChannel = Ends[1];
            int Result = BodyRaised;
            try {
                Result = Body(*this);
            } catch (...) {
            }
            _exit(Result);
        }
        close(Ends[1]);
        FChannel = Ends[0];
    }
    ~TChildProcess() {
        CloseChannel();
        Wait();
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0; }

    // Sends one value of a trivially copyable type: false when the other side
    // is gone.
    template <class T>
    bool SendValue(const T& Value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* P = reinterpret_cast<const char*>(&Value);
        size_t Done = 0;
        while (Done < sizeof Value) {
            if (FChannel < 0) return false;
            const ssize_t N = send(FChannel, P + Done, sizeof Value - Done, MSG_NOSIGNAL);
            if (N < 0 && errno == EINTR) continue;
            if (N <= 0) return false;
            Done += size_t(N);
        }
        return true;
    }
    // Receives one value: false when the other side is gone first.
    template <class T>
    bool ReceiveValue(T& Value) {
        static_assert(std::is_trivially_copyable_v<T>);
        auto* P = reinterpret_cast<char*>(&Value);
        size_t Done = 0;
        while (Done < sizeof Value) {
            if (FChannel < 0) return false;
            const ssize_t N = read(FChannel, P + Done, sizeof Value - Done);
            if (N < 0 && errno == EINTR) continue;
            if (N <= 0) return false;
            Done += size_t(N);
        }
        return true;
    }
    // The 32-bit values most tests exchange; Receive gives -1 when the other
    // side is gone.
    void Send(int32_t Value) { SendValue(Value); }
    int32_t Receive() {
        int32_t Value = -1;
        return ReceiveValue(Value) ? Value : -1;
    }

    // Waits for the child: its exit code, -1 when it did not exit normally
    // (or was never started).
    int Wait() {
        if (FPid > 0) {
            int Status = 0;
            pid_t Done;
            do {
                Done = waitpid(FPid, &Status, 0);
            } while (Done < 0 && errno == EINTR);
            FPid = -1;
            FExitCode = Done > 0 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        }
        return FExitCode;
    }
    void CloseChannel() {
        if (FChannel >= 0) close(FChannel);
        FChannel = -1;
    }

private:
    pid_t FPid = -1;
    int FChannel = -1;
    int FExitCode = -1;
};

// Runs Body in a forked child and waits for it: Body's result as the exit
// code, -1 when the child could not be started or did not exit normally.
inline int RunInChildProcess(const std::function<int()>& Body) {
    TChildProcess Child([&](TChildProcess&) { return Body(); });
    return Child.Wait();
}

}  // namespace veskar::testkit
