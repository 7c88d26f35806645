#pragma once
// Every page of the card with its title and its client size at 96 dpi: what the layout gives and what the card
// window takes on.
#include "ui/card_ids.hpp"

namespace ui_test {

struct card_page_case {
  ui::card_page page;
  const char* title;
  int width, height;
};

inline constexpr card_page_case card_pages_at_96_dpi[] = {{ui::card_page::contacts, "Contacts", 460, 460},
                                                          {ui::card_page::answer_phone, "Answer-phone", 560, 460},
                                                          {ui::card_page::saved_messages, "Saved messages", 460, 460},
                                                          {ui::card_page::settings, "Settings", 280, 406},
                                                          {ui::card_page::call_history, "Call history", 460, 520},
                                                          {ui::card_page::fee_list, "Fee list", 460, 420},
                                                          {ui::card_page::blocked, "Blocked", 460, 460},
                                                          {ui::card_page::sounds, "Sounds", 280, 194},
                                                          {ui::card_page::fees, "Fees", 280, 194},
                                                          {ui::card_page::options, "Options", 280, 248},
                                                          {ui::card_page::themes, "Themes", 280, 356}};

}  // namespace ui_test
