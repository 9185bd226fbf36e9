// What the mail slot's tests share, the contract suite and each backend's own: distinct message
// bytes, one-shot sends, and the server's view of what waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "MailSlot.h"

namespace kervale::platform::slottests {

inline constexpr std::uint32_t kBuffer = 1600;  // the server's receive buffer

// `size` bytes that differ from message to message.
inline std::string message(std::uint32_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((seed * 31 + static_cast<int>(i)) % 251);
    return bytes;
}

inline bool send(const std::string& name, const std::string& bytes) {
    return sendToMailSlot(name.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct Waiting {
    std::uint32_t count = 0;
    std::uint32_t nextSize = 0;
};

inline Waiting waitingIn(MailSlotServer& server) {
    Waiting waiting;
    EXPECT_TRUE(server.info(waiting.count, waiting.nextSize));
    return waiting;
}

inline std::string readOne(MailSlotServer& server) {
    char buffer[kBuffer];
    const std::int32_t n = server.read(buffer, sizeof buffer);
    return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace kervale::platform::slottests
