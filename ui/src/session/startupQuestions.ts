// The start-up sequence's first two questions to the back end, asked as the page boots so that their answers
// arrive while the layout is still loading. Each early answer is handed out once; a later start asks afresh.
import { commands, type OssConfig } from "../bridge/commands";

let credentials: Promise<boolean> | null = null;
let config: Promise<OssConfig> | null = null;

export function askStartupQuestions(): void {
  credentials = commands.hasCredentials().catch(() => false);
  config = commands.initOssConfig();
  config.catch(() => {});  // the session reads the failure when it takes the answer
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
