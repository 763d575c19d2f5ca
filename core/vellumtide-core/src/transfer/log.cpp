/*
 * Hands out one logger for the whole process, found or built on the first call and kept for later
 * ones.
 */
#include "transfer/log.hpp"

#include <spdlog/spdlog.h>

#include <memory>

namespace vellumtide::core::transfer::detail {

spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("vellumtide_core::transfer")) return existing;
        auto created = std::make_shared<spdlog::logger>("vellumtide_core::transfer",
                                                        spdlog::default_logger()->sinks().begin(),
                                                        spdlog::default_logger()->sinks().end());
        // By default initialize_logger also registers the logger, so a later spdlog::get with this
        // name finds it.
        spdlog::initialize_logger(created);
        return created;
    }();
    return *logger;
}

}  // namespace vellumtide::core::transfer::detail
