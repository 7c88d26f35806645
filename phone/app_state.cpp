#include "phone/app_state.hpp"

namespace phone {

std::atomic<bool> app_running{true};

}  // namespace phone
