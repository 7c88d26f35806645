// Records what the phone engine posts to its windows, for tests. Installing it also sets both window ids.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct recorded_post {
    std::uint64_t window;
    unsigned message;
    std::uintptr_t wparam;
};

constexpr std::uint64_t recorder_main_window = 101;
constexpr std::uint64_t recorder_card_window = 102;

void install_post_recorder();
void remove_post_recorder();  // also clears both window ids
std::vector<recorded_post> recorded_posts();
void clear_recorded_posts();
int count_posts(unsigned message);

}  // namespace test_support
