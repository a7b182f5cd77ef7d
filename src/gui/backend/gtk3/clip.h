// The X CLIPBOARD selection for the GTK backend (Backend::clip_*).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

void clip_put(const std::vector<std::pair<std::string, std::string>>& formats);
void clip_offer(const std::vector<std::string>& types, Backend::ClipRender render);
void clip_request(const std::string& type, Backend::ClipReply fn, void* ctx);
void clip_formats(Backend::ClipReply fn, void* ctx);
void clip_watch(void (*changed)());

}  // namespace tv::gui::gtk3
