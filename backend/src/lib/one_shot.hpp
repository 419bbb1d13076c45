#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vellaris {

/// What a receiver learns when the sender went away without a message.
inline constexpr std::string_view CLOSED_CHANNEL_TEXT = "receiving on a closed channel";

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> message;
    bool closed = false;
};
}  // namespace detail

/// The sending end of a one-message channel. Move-only; the first `send`
/// delivers, later ones do nothing. Destroyed (or `close`d) before sending,
/// it closes the channel, so the receiver never waits for a message that
/// cannot come.
template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state)) {}
    OneShotSender(OneShotSender&& other) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { close(); }

    void send(T message) { finish(std::move(message)); }
    /// Drops the sending end without a message.
    void close() { finish(std::nullopt); }
    /// Whether a message can still be sent.
    explicit operator bool() const { return m_state != nullptr; }

private:
    void finish(std::optional<T> message) {
        auto state = std::exchange(m_state, nullptr);
        if (!state) {
            return;
        }
        {
            std::lock_guard lock(state->mutex);
            state->message = std::move(message);
            state->closed = true;
        }
        state->changed.notify_all();
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

/// The receiving end: waits for the one message.
template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state)) {}

    /// Blocks until the message arrives (answered) or the sender is gone
    /// without one (none).
    std::optional<T> receive() {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->closed; });
        return std::exchange(m_state->message, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

/// A new one-message channel.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot_channel() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace vellaris
