// Audio bridge: capture from the local sound device to the peer ("SO"
// messages, Opus or raw), and playback of the peer's audio.
#pragma once
#include <cstdint>

#include "state/works.h"

// Largest audio frame the capture and playback buffers take (Multiplier 21).
constexpr int kAudioMaxFrames = 5120;
// Bytes before the audio data in an "SO" message.
constexpr int kAudioHeaderBytes = 10;
// Queued playback frames (100 ms) beyond which the device is reset.
constexpr int kAudioMaxQueued = 4800;

// Capture thread: opens AudioIn, waits on the device's poll descriptors and
// hands each ready period to MyCallback; ends when EnableRead drops, the
// thread is asked to stop, or the device fails or goes away (error 9).
void th_leggi(works* w);
// Playback thread: opens AudioOut, keeps it while connected, drains and
// reopens it on each disconnection; ends when EnableWrite drops or the
// device fails or goes away (error 10).
void th_scrivi(works* w);

// Reads every whole audio frame the capture device holds, widens mono to
// stereo and sends each. Returns 0, or a negative ALSA error the capture
// cannot recover from.
int MyCallback(works* w);
// Sends n interleaved stereo frames (n = the audio frame length) as one
// "SO" message, Opus-coded or raw, while connected, through the transport's
// single frame writer. Returns the bytes written, 0 when nothing was sent
// (not connected, encoder failure), -1 on a failed write.
int sendWebSockAudioFrame(works* w, const int16_t* frames, int n);
// Builds the "SO" message for a payload into out (room for m + 10 bytes).
void AudioFrameHeader(uint8_t* out, int m);

// Transport side: handles one received "SO" message, msg being the whole
// frame from its first byte (0x82) and len its length. Returns -1 when the
// connection must end (client: a playback write failed other than by an
// under-run), else 0.
int ReceiveAudioMessage(works* w, const uint8_t* msg, int len, bool server);
// To be called by the transport after it changes the connected flag, so the
// playback thread opens or drains its device at once.
void AudioConnectionChanged(works* w);

// Capture side failed: error 9, device closed, remote error set, EnableRead '0'.
void ExitAUDIOread(works* w);
// Playback side failed: error 10, device closed, buffer freed, remote error
// set, EnableWrite '0'.
void ExitAUDIOwrite(works* w);

// Number of attached USB sound devices 0d8c:01af (0: none, or the listing
// failed); the test and simulation hook in the audio state answers instead
// when set, and the usb_sound platform setting off counts the device present.
int AudioDevicePresent(works* w);
