// Loads the scripted mail system with a scenario and a log in a temporary folder, and
// reads the log back.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "call_log_reader.h"
#include "temporary_folder.h"

class FakeMapiTest : public testing::Test {
    // First, so that it exists before `folder_` names it.
    TemporaryFolder scratch_;

protected:
    void SetUp() override {
        setenv("POSTLANE_FAKEMAPI_LOG", (folder_ / "calls.log").c_str(), 1);
        unsetenv("POSTLANE_FAKEMAPI_SCENARIO");
    }

    void TearDown() override {
        Unload();
        unsetenv("POSTLANE_FAKEMAPI_LOG");
        unsetenv("POSTLANE_FAKEMAPI_SCENARIO");
    }

    void UseScenario(const std::string& text) {
        const std::filesystem::path path = folder_ / "scenario.txt";
        std::ofstream(path, std::ios::binary) << text;
        setenv("POSTLANE_FAKEMAPI_SCENARIO", path.c_str(), 1);
    }

    void Load(const char* path = FAKEMAPI_LIBRARY) {
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    void Unload() {
        if (handle_ != nullptr) {
            dlclose(handle_);
            handle_ = nullptr;
        }
    }

    template <class Function>
    Function* Find(const char* name) {
        return reinterpret_cast<Function*>(dlsym(handle_, name));
    }

    std::vector<std::string> Log() const { return ReadCallLog(folder_ / "calls.log"); }

    // The log lines of one call name, in order.
    std::vector<std::string> Lines(const std::string& call) const { return CallLines(Log(), call); }

    // The call names of the log, in order.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const std::string& line : Log()) {
            calls.push_back(line.substr(0, line.find(' ')));
        }
        return calls;
    }

    const std::filesystem::path folder_ = scratch_.Path();
    void* handle_ = nullptr;
};
