#include "settings/store.hpp"

#include "settings/files.hpp"
#include "util/log.hpp"

namespace settings {

util::Result<bool> SettingsStore::update(PersistentSettings doc, Clock::time_point now) {
    doc.retain_scenes_missing_from(last_saved_);
    if (doc == last_saved_) {
        pending_.reset();
        return false;
    }
    if (!pending_) {
        pending_ = PendingSave{std::move(doc), now};
    } else if (!(pending_->settings == doc)) {
        pending_ = PendingSave{std::move(doc), now};
    }
    const auto quiet = now > pending_->since ? now - pending_->since : Clock::duration::zero();
    if (quiet < kQuietPeriod) return false;

    PersistentSettings copy = pending_->settings;
    if (auto r = save_to_path(path_, copy); !r) {
        pending_->since = now + kRetryDelay - kQuietPeriod;
        return std::unexpected(std::move(r.error()));
    }
    last_saved_ = std::move(copy);
    pending_.reset();
    return true;
}

util::Result<bool> SettingsStore::flush(PersistentSettings doc) {
    doc.retain_scenes_missing_from(last_saved_);
    if (doc == last_saved_) {
        pending_.reset();
        return false;
    }
    if (auto r = save_to_path(path_, doc); !r) return std::unexpected(std::move(r.error()));
    last_saved_ = std::move(doc);
    pending_.reset();
    return true;
}

util::Result<void> SettingsStore::clear() {
    last_saved_ = PersistentSettings{};
    pending_.reset();
    auto text = to_pretty_text(last_saved_);
    if (!text) return std::unexpected(std::move(text.error()).context("serialize settings"));
    text->push_back('\n');
    // A file written by a newer build is refused here as a save refuses it.
    if (const auto newer = newer_generation(path_)) {
        return std::unexpected(newer->error().context("settings `" + path_.string() +
                                                      "` were written by a newer Auralith and are kept as they are"));
    }
    if (auto r = write_atomic(path_, *text); !r) return r;
    for (const auto& companion : {backup_path(path_), corrupt_path(path_)}) {
        // A generation written by a newer build is not this build's to remove.
        if (newer_generation(companion)) continue;
        if (auto r = files::remove_file(companion); !r) {
            util::log::get("auralith::settings")
                ->warn("Could not remove superseded settings generation: {}",
                       std::move(r.error()).context("remove `" + companion.string() + "`").full());
        }
    }
    return {};
}

}  // namespace settings
