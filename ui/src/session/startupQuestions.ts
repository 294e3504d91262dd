// The start-up sequence's first two questions to the back end, asked as the page boots so that their answers
// arrive while the layout is still loading. Each early answer is handed out once; a later start asks afresh.
import { invocationReply } from "../bridge";
import { commands, type OssConfig } from "../bridge/commands";

/** The two questions as index.html's first script posts them, before the page's own script has loaded. */
interface PostedQuestions {
  credentials: Promise<unknown>;
  config: Promise<unknown>;
}

declare global {
  interface Window {
    __tessavornStartupQuestions?: PostedQuestions;
  }
}

/** The questions the document already posted, once: a later start asks afresh. */
function takePostedQuestions(): PostedQuestions | undefined {
  const posted = window.__tessavornStartupQuestions;
  delete window.__tessavornStartupQuestions;
  return posted;
}

let credentials: Promise<boolean> | null = null;
let config: Promise<OssConfig> | null = null;
let settled: StartupAnswers | null = null;

export interface StartupAnswers {
  signedIn: boolean;
  config: OssConfig;
}

/** Asks both questions; the promise settles once both are answered, successfully or not. */
export function askStartupQuestions(): Promise<void> {
  settled = null;
  const posted = takePostedQuestions();
  const asked = (posted ? invocationReply<boolean>(posted.credentials) : commands.hasCredentials()).catch(() => false);
  credentials = asked;
  config = posted ? invocationReply<OssConfig>(posted.config) : commands.initOssConfig();
  config.catch(() => {});  // the session reads the failure when it takes the answer
  return Promise.all([asked, config]).then(
    ([signedIn, answer]) => {
      if (credentials === asked) settled = { signedIn, config: answer };
    },
    () => {},
  );
}

/**
 * Both early answers when they are in and not taken yet: the first render can then show the view they lead to
 * rather than the loading view.
 */
export function settledStartupAnswers(): StartupAnswers | null {
  return credentials && config ? settled : null;
}

/** Whether stored credentials exist: the early answer if there is one, else asked now. */
export function takeCredentialsAnswer(): Promise<boolean> {
  const answer = credentials ?? commands.hasCredentials().catch(() => false);
  credentials = null;
  return answer;
}

/** The remote configuration: the early answer if there is one, else asked now. */
export function takeConfigAnswer(): Promise<OssConfig> {
  const answer = config ?? commands.initOssConfig();
  config = null;
  return answer;
}
