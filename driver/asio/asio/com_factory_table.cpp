// The one creatable class of this COM server.
#include "asio/asio_driver.h"
#include "asio/com_server.h"

const CFactoryTemplate gFactoryTemplates[] = {
    {"Quil Zerovanta", &kQuilAsioDriverClassId, AAsio::CreateInstance, nullptr},
};
const int gFactoryTemplateCount = sizeof gFactoryTemplates / sizeof gFactoryTemplates[0];
