#pragma once
// The phone program from start to end: one phone per data folder, the settings, the Keldra binding, the main
// window at its remembered place, the engine's workers, the loop, and a teardown that stops the sound in a safe
// order. Returns the exit status: 0 after a normal run and when another phone on this data folder was raised
// instead; 1 when no window can be shown.
namespace ui {

int run_program();

}  // namespace ui
