#pragma once
// Records every playing stream of the clients a caller picks, mixed into one stream of samples:
// the streams playing when it opens and every one that starts later, on whichever sink. A stream
// that ends, or a client that quits, only leaves the mix; a client that comes back is recorded
// again. Only a lost server connection is an error (StreamLoss::ServerGone).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/pulse/client.hpp"

namespace pulse {

class ClientStreamsRecorder {
public:
    using Wants = std::function<bool(const ClientInfo& client)>;

    // `spec` is the mix's format (32-bit float is always used); each stream is converted to it by
    // the server. Data and errors arrive on the recorder's own event thread, as with RecordStream.
    static std::expected<std::unique_ptr<ClientStreamsRecorder>, std::string> open(
        Wants wants, const SampleSpec& spec, RecordStream::OnData on_data, RecordStream::OnError on_error,
        std::chrono::milliseconds timeout = kSetupTimeout);
    // Stops delivery: no callback runs after it returns.
    ~ClientStreamsRecorder();
    ClientStreamsRecorder(const ClientStreamsRecorder&) = delete;
    ClientStreamsRecorder& operator=(const ClientStreamsRecorder&) = delete;

    // The playing streams being recorded now.
    size_t streams() const;

    struct Impl;

private:
    explicit ClientStreamsRecorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pulse
