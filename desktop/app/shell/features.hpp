#pragma once
// What this build of the program has of the features its shells offer: the palette, the settings page, the
// tray, the title bar, the welcome card and the automations all read this one table, so a feature whose
// service is missing shows its unavailable state everywhere and a feature that is built is offered
// everywhere. Names are the ones QML asks with.

#include <algorithm>
#include <optional>
#include <string_view>

namespace vellumtide::desktop::features {

enum class Feature {
    LocalApi,           // the local HTTP automation API and its token file
    PcAudioStream,      // this PC's sound streamed to a phone
    MuteWhileWatched,   // this PC muted while a phone watches one of its players
    PcStorage,          // this PC's folders browsed from a phone
    OpenSharedFiles,    // files a phone shares opened on arrival
    CopyReceivedFiles,  // received files put on the clipboard
    GlobalHotkeys,      // keys that work from any program
    ScreenMirroring,    // a phone's screen or app in a window, typing on the phone
    Timeline,           // the timeline page
    ContinuityCamera,   // a photo or a scan taken with the phone
    PhoneWebcam,        // a phone as this PC's camera
    VoiceRecordings,    // voice notes recorded on a phone
    PhonePhotos,        // the phone's photos
    PcMediaPause,       // pausing this PC's players (automations)
    DeckTiles,          // the deck's tiles run on this PC (automations)
};

struct FeatureInfo {
    Feature feature;
    std::string_view name;
    bool built;
};

inline constexpr FeatureInfo table[] = {
    {Feature::LocalApi, "localApi", true},
    {Feature::PcAudioStream, "pcAudioStream", true},
    {Feature::MuteWhileWatched, "muteWhileWatched", true},
    {Feature::PcStorage, "pcStorage", true},
    {Feature::OpenSharedFiles, "openSharedFiles", true},
    {Feature::CopyReceivedFiles, "copyReceivedFiles", false},
    {Feature::GlobalHotkeys, "globalHotkeys", true},
    {Feature::ScreenMirroring, "screenMirroring", true},
    {Feature::Timeline, "timeline", true},
    {Feature::ContinuityCamera, "continuityCamera", true},
    {Feature::PhoneWebcam, "phoneWebcam", true},
    {Feature::VoiceRecordings, "voiceRecordings", false},
    {Feature::PhonePhotos, "phonePhotos", true},
    {Feature::PcMediaPause, "pcMediaPause", true},
    {Feature::DeckTiles, "deckTiles", true},
};

/// Whether this build has the feature.
[[nodiscard]] constexpr bool built(Feature feature) {
    for (const auto& row : table)
        if (row.feature == feature) return row.built;
    return false;
}

/// The feature QML names so; none for a name the table does not hold.
[[nodiscard]] constexpr std::optional<Feature> named(std::string_view name) {
    const auto* found = std::ranges::find(table, name, &FeatureInfo::name);
    if (found == std::end(table)) return std::nullopt;
    return found->feature;
}

}  // namespace vellumtide::desktop::features
