/*
 * Stands in for the window and diagnostics services: each start call appends its job to a list,
 * warn joins title and text with a colon, and beep, raiseWindow and Steam launches are only
 * counted. Answers come from public fields a test sets beforehand: the local network status,
 * whether Steam is installed, the channel setting and the engine status text. Cast options and the
 * client id are fixed. nowMs returns now, so time moves only when a test changes it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/diagnostics_model.h"
#include "host/ui/main_window_model.h"

namespace zel {

// Records what the window models ask of the window and its workers; the
// clock moves only when a test sets it.
class FakeWindowServices : public WindowServices, public DiagnosticsServices {
  public:
    // Keeps every address asked about, in order, and returns the same preset status for all of
    // them.
    LocalNetworkStatus checkLocalNetwork(const std::string& address) override {
        checked.push_back(address);
        return network;
    }
    void startSearch(const SearchJob& job) override { searches.push_back(job); }
    void startPairing(const PairingJob& job) override { pairings.push_back(job); }
    void startCast(const CastJob& job) override { casts.push_back(job); }
    void startStop(const StopJob& job) override { stops.push_back(job); }
    void warn(const std::string& title, const std::string& text) override {
        warnings.push_back(title + ": " + text);
    }
    void beep() override { ++beeps; }
    void raiseWindow() override { ++raised; }
    bool steamInstalled() override { return steam; }
    // Counted even when Steam is missing; the result is just the steam flag.
    bool launchSteamBigPicture() override {
        ++steamLaunches;
        return steam;
    }
    CastOptions castOptions() override { return {"fill", "desktopAbsolute", "auto", false}; }
    std::string hostClientId() override { return "{HOST}"; }
    int64_t nowMs() override { return now; }

    void startNetworkTest(const NetworkTestJob& job) override { networkTests.push_back(job); }
    void startAudioAnalysis(const AudioAnalysisJob& job) override { analyses.push_back(job); }
    void startSpeakerTest(const SpeakerTestJob& job) override { speakerTests.push_back(job); }
    std::string audioChannelSetting() override { return channelSetting; }
    std::string engineStatusText() override { return engineStatus; }

    LocalNetworkStatus network{true, false, true, "Ethernet", "10.0.0.2", 24, "HINT"};
    std::vector<std::string> checked, warnings;
    std::vector<SearchJob> searches;
    std::vector<PairingJob> pairings;
    std::vector<CastJob> casts;
    std::vector<StopJob> stops;
    std::vector<NetworkTestJob> networkTests;
    std::vector<AudioAnalysisJob> analyses;
    std::vector<SpeakerTestJob> speakerTests;
    std::string channelSetting = "auto";
    std::string engineStatus;
    int beeps = 0, raised = 0, steamLaunches = 0;
    bool steam = false;
    int64_t now = 1000;
};

}  // namespace zel
