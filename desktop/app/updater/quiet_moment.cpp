/*
 * Separates taking the readings from judging them: read_quiet_sources asks the callbacks and
 * quiet_now applies the rule to the plain values that come back.
 */
#include "updater/quiet_moment.hpp"

namespace vellumtide::desktop::updater {

bool quiet_now(const QuietReadings& readings, std::chrono::milliseconds idle_threshold) {
    // An idle time equal to the threshold still counts as present: with 60000 ms, a reading of
    // 60000 fails and 60001 passes.
    if (readings.since_last_input && *readings.since_last_input <= idle_threshold) return false;
    return !readings.mirroring && !readings.transfer_moving && !readings.call && !readings.webcam &&
           !readings.screen_shared;
}

QuietReadings read_quiet_sources(const QuietSources& sources, bool transfer_moving) {
    // Calling an empty std::function throws, so a missing reader is tested first and yields true.
    const auto busy = [](const std::function<bool()>& reader) { return !reader || reader(); };
    return QuietReadings{.since_last_input = sources.since_last_input ? sources.since_last_input() : std::nullopt,
                         .mirroring = busy(sources.mirroring),
                         .transfer_moving = transfer_moving,
                         .call = busy(sources.call),
                         .webcam = busy(sources.webcam),
                         .screen_shared = busy(sources.screen_shared)};
}

}  // namespace vellumtide::desktop::updater
