/*
 * Passes a message to the main or card window by its stored id, through one process-wide poster.
 */
#include "phone/window_events.hpp"

namespace phone {

std::atomic<std::uint64_t> main_hwnd{0};
std::atomic<std::uint64_t> card_hwnd{0};

namespace {

std::atomic<window_poster> installed_poster{nullptr};

void post_to(const std::atomic<std::uint64_t>& window, unsigned message, std::uintptr_t wparam) {
    // Each atomic is loaded once, so the values tested are the ones used, even if another thread
    // clears them meanwhile.
    const std::uint64_t id = window.load();
    window_poster poster = installed_poster.load();
    if (id != 0 && poster != nullptr) poster(id, message, wparam);
}

}  // namespace

void set_window_poster(window_poster poster) { installed_poster.store(poster); }

void post_to_main(unsigned message, std::uintptr_t wparam) { post_to(main_hwnd, message, wparam); }

void post_to_card(unsigned message, std::uintptr_t wparam) { post_to(card_hwnd, message, wparam); }

}  // namespace phone
