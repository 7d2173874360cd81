// Game client instances: starting them, noticing their end, and the rules that decide
// whether a request starts a game now, after a patch cycle, or a cycle. Window thread only.
#pragma once

#include <cstdint>

namespace kelmarn::desktop {

// A finished cycle stays fresh this long: a "play" inside it starts the game without a new check.
inline constexpr uint32_t kFreshnessWindowMs = 30000;

// Starts one instance of the game in the launcher's folder with "--game" and reports the game state.
void launchGame();
// Drops ended instances; after the last one a fresh cycle checks the files again.
void reapGameProcesses();
// Starts the one instance a "play" during a cycle asked for, once the cycle is done.
void autoPlayStep();
// The page's "play" and "repair" requests.
void applyPlayRule();
void applyRepairRule();
// Stops tracking every instance without waiting; the games keep running.
void forgetGameProcesses();

// The last cycle finished less than kFreshnessWindowMs ago (wrap-around safe).
bool lastCheckIsFresh();

}  // namespace kelmarn::desktop
