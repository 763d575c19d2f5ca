#pragma once
// Each test gets its own namespace for the shared names, removed again on every exit.

#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vellumtide::vcam::testing {

class ShmNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_namespace = "vcamtest." + std::to_string(::getpid()) + "." + info->test_suite_name() + "." + info->name() + ".";
        for (char& c : m_namespace)
            if (c == '/') c = '_';
        ::setenv("VELLUMTIDE_VCAM_NAMESPACE", m_namespace.c_str(), 1);
        remove_all();
    }
    void TearDown() override { remove_all(); }
    static void remove_all() {
        for (auto name : {shm::frame_mapping_global, shm::frame_mapping_local, shm::gpu_mapping_global, shm::gpu_mapping_local})
            shm::remove_mapping(name);
    }
    std::string m_namespace;
};

}  // namespace vellumtide::vcam::testing
