#pragma once
// What the card's buttons read: each button's caption from the settings and the phone's state now.
#include <string>
#include <vector>

#include "ui/card_ids.hpp"

namespace ui {

// The buttons in creation order with their captions now.
struct card_button {
  card_control id = card_list_id;
  std::string caption;
};
std::vector<card_button> card_buttons();

// The caption of the notification button for a notification mode (anything else reads as "all") and of the
// connection-fee button for a fee.
std::string notify_caption(int mode);
std::string fee_caption(int fee);
std::string display_unit_caption(bool display_bsv);
std::string startup_caption(bool entry_exists);

}  // namespace ui
