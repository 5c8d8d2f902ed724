// Gives four suite entry points that run nothing and return 0.
int runEmailBodyCleanerTests(int, char**) { return 0; }
int runSanitizerVectorTests(int, char**) { return 0; }
int runSenderAuthenticationTests(int, char**) { return 0; }
int runUnsubscribeTests(int, char**) { return 0; }
