// Sign-in, registration, two-factor and profile completion.
export { AuthDialog } from './AuthDialog';
export { EMAIL_TAKEN_TEXT, hasExpired, resendLabel, stepFromPath } from './authSteps';
export type { AuthStep } from './authSteps';
export { initialProfileValues, profileProblem, ProfileSetupForm, PROFILE_DRAFT_PREFIX } from './ProfileSetupForm';
export { PasswordInput, StepIndicator } from './fields';
export { codeDigits, formatRecoveryCode, isRecoveryCode, mergeRecoveryInput, RECOVERY_ALPHABET } from './recovery';
export { DEFAULT_LYRICS_PROVIDER, lyricsSourceOptions, normalizeLyricsProvider } from './lyricsProviders';
