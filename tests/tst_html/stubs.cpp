int runSenderAuthenticationTests(int, char**) { return 0; }
int runUnsubscribeTests(int, char**) { return 0; }
