// The frames of a GIF clip: how many there are and how long each shows,
// read from the file's blocks without decoding a pixel. No workspace, no
// toolkit: the Animation object plays by it and the fuzz target reads any
// bytes through it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::gif {

constexpr size_t kMaxFrames = 100000;

// Each frame's time on screen in milliseconds (a delay under 20 ms, as most
// clips that give none, shows 100 ms). False when the bytes are no GIF or
// hold no frame; a clip cut short keeps the frames before the cut.
bool frames(const std::string& bytes, std::vector<int>* delays_ms);

}  // namespace tv::gui::gif
