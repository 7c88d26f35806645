#pragma once
// Every page of the card with its title and its client size at 96 dpi: what the layout gives and what the card
// window takes on.
namespace ui_test {

struct card_page_case {
  int page;
  const char* title;
  int width, height;
};

inline constexpr card_page_case card_pages_at_96_dpi[] = {
    {1, "Contacts", 460, 460}, {2, "Answer-phone", 560, 460}, {3, "Saved messages", 460, 460},
    {4, "Settings", 280, 406}, {5, "Call history", 460, 520}, {6, "Fee list", 460, 420},
    {7, "Blocked", 460, 460},  {8, "Sounds", 280, 194},       {9, "Fees", 280, 194},
    {10, "Options", 280, 248}, {11, "Themes", 280, 356}};

}  // namespace ui_test
