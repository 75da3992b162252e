// What the engine-layer tests share: a fixture that gives each test a fresh director
// on a marked cocos thread, records off-thread calls, and captures log lines.
#pragma once

#include "cocos2d/base/AutoreleasePool.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Controller.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/platform/MainQueue.h"
#include "cocos2d/platform/desktop/vlglfw.h"
#include "log/CaptureDestination.h"
#include "log/KXLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace cocostest {

// Every off-thread call a check caught, by function name.
class OffThreadCalls {
public:
    static void Record(const char* function, const char*, unsigned)
    {
        std::lock_guard<std::mutex> hold(Mutex());
        Calls().push_back(function);
    }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        std::vector<std::string> out;
        out.swap(Calls());
        return out;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
};

// Each test starts with no director, the test thread marked as the cocos thread, the
// check recording into OffThreadCalls (a test that expects none asserts so at its end),
// and a destination that keeps every line, level NONE included.
class CocosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cocos2d::Director::ClearAndReset();
        m_previousHandler = SetCocosThreadCheckHandler(&OffThreadCalls::Record);
        MarkAsCocosThread();
        OffThreadCalls::Take();
        KXLogAddDestination(&capture);
    }
    void TearDown() override
    {
        cocos2d::Director::ClearAndReset();
        cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();
        cocos2d::Controller::setJoystickAPI(nullptr);
        cocos2d::Controller::removeAllControllers();
        cocos2d::DropAllMainQueueCalls();
        cocos2d::OverrideMainQueueTimeProvider(nullptr);
        vlglfwClearStartupURL();
        KXLogRemoveDestination(&capture);
        EXPECT_TRUE(OffThreadCalls::Take().empty()) << "an engine call was made off the cocos thread";
        UnmarkCocosThread();
        SetCocosThreadCheckHandler(m_previousHandler);
    }

    // Messages (without preamble) that contain the text.
    std::vector<std::string> Lines(const std::string& containing = "")
    {
        std::vector<std::string> out;
        for (const auto& t : capture.Texts()) {
            const std::string m = MessageOf(t);
            if (containing.empty() || m.find(containing) != std::string::npos)
                out.push_back(m);
        }
        return out;
    }
    size_t CountLines(const std::string& containing) { return Lines(containing).size(); }
    size_t CountExactLines(const std::string& message)
    {
        const auto all = Lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), message));
    }

    CaptureDestination capture{LOG_LEVEL_NONE, LOG_LEVEL_NONE, 1};

private:
    CocosThreadCheckHandler m_previousHandler = nullptr;
};

} // namespace cocostest
