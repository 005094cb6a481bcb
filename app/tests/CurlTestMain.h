// Test helper: the main of a test program whose code downloads with libcurl,
// which wants its global set-up once before any thread uses it.
#pragma once

#include <gtest/gtest.h>

#include <curl/curl.h>

namespace zv::test {

// App: QCoreApplication or QApplication.
template <class App>
int RunTestsWithCurl(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int rc = 0;
    {
        App app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    curl_global_cleanup();
    return rc;
}

}  // namespace zv::test
