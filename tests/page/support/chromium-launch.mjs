// How the tests start Debian's chromium: headless, without the sandbox a container
// cannot give it, and without the background fetches that would make runs differ.
export const CHROMIUM_LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
  ],
};
