/*
 * Reads and sets a playback device's mute switch through the Core Audio device enumerator and
 * IAudioEndpointVolume. Each call looks the device up again through endpoint_volume, so no
 * interface is kept between calls. Any failure along the way becomes nullopt or false rather than
 * an error.
 */
#include "host/ui/win/endpoint_mute_win.h"

#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include "base/text.h"
#include "base/win/com_ptr.h"

namespace zel {

namespace {

// The endpoint volume of the device (the default render device for the
// console role when the id is empty or "default"); empty when unavailable.
ComPtr<IAudioEndpointVolume> endpoint_volume(const std::string& deviceId) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), enumerator.putVoid()))) {
        return {};
    }
    ComPtr<IMMDevice> device;
    HRESULT hr;
    // Empty and "default" both select the default render device for the console role, the same
    // empty id SettingsPanel reports for the Windows default.
    if (deviceId.empty() || deviceId == "default") {
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    } else {
        const std::u16string id = utf8_to_utf16(deviceId);
        // GetDevice takes the UTF-16 endpoint id, converted here from the UTF-8 id held elsewhere.
        hr = enumerator->GetDevice(reinterpret_cast<const wchar_t*>(id.c_str()), device.put());
    }
    if (FAILED(hr)) return {};
    ComPtr<IAudioEndpointVolume> volume;
    if (FAILED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                volume.putVoid()))) {
        return {};
    }
    return volume;
}

}  // namespace

std::optional<bool> WindowsEndpointMute::muted(const std::string& deviceId) {
    ComPtr<IAudioEndpointVolume> volume = endpoint_volume(deviceId);
    BOOL muted = FALSE;
    // A device that cannot be opened or read gives nullopt, which ReceiverOnlyAudio leaves alone,
    // as its test with "{gone}" shows.
    if (!volume || FAILED(volume->GetMute(&muted))) return std::nullopt;
    return muted != FALSE;
}

bool WindowsEndpointMute::setMuted(const std::string& deviceId, bool muted) {
    ComPtr<IAudioEndpointVolume> volume = endpoint_volume(deviceId);
    // false covers both a device that cannot be opened and a failed SetMute.
    return volume && SUCCEEDED(volume->SetMute(muted ? TRUE : FALSE, nullptr));
}

}  // namespace zel
