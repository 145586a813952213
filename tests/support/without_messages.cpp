// Linked into a program, this makes it one whose host never delivers a message table.
#include <host/resource.h>

void ResourceApi::SubscribeLanguageEvents(LanguageCallback) {}
