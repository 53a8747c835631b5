#include "platform/exception.h"

#include <gtest/gtest.h>

namespace veskar {

TEST(ExceptionTest, HierarchyCarriesMessage) {
    try {
        throw EConvertError("'x' is not a valid integer value");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
        EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
    }
    EXPECT_THROW(throw EAbort(), Exception);
    EXPECT_THROW(throw EDatabaseError("x"), std::exception);
}

}  // namespace veskar
